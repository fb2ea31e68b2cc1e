// The C library's text encoding for this thread. Libraries that take and give names as the C
// library's "multibyte" text (the archive library among them) convert them through it, and under
// the "C" locale that most programs start in, a name that is not ASCII cannot be converted at all.
#pragma once

#include <cstdint>

namespace tembry::platform {

// While it lives, this thread's C library reads and writes multibyte text as UTF-8, whatever the
// process's locale; the thread's earlier setting comes back when it goes. On Windows it does
// nothing: names pass to the libraries as UTF-16 there.
class Utf8TextLocale {
  public:
    Utf8TextLocale();
    ~Utf8TextLocale();
    Utf8TextLocale(const Utf8TextLocale&) = delete;
    Utf8TextLocale& operator=(const Utf8TextLocale&) = delete;

  private:
    std::intptr_t locale_ = 0;    // the UTF-8 locale made for this object, if any
    std::intptr_t previous_ = 0;  // the thread's locale before
};

}  // namespace tembry::platform
