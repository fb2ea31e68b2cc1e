// The C library's text encoding for this thread. Libraries that take and give names as the C
// library's "multibyte" text (the archive library among them) convert them through it, and under
// the "C" locale that most programs start in, a name that is not ASCII cannot be converted at all.
#pragma once

#include <cstdint>
#include <string>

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

// While it lives, the C library reads and writes multibyte text in the system's ANSI code page on
// Windows instead of the "C" locale that programs start in; the earlier setting comes back when it
// goes. The archive library's writer asks for a member's narrow name before it writes the UTF-8
// name it makes from the UTF-16 one, and under "C" a character above U+00FF has no narrow form, so
// the member is refused. The Windows C runtime this program uses has no locale per thread: the
// setting is the process's, taken by one object at a time. On POSIX it does nothing.
class SystemCodePageLocale {
  public:
    SystemCodePageLocale();
    ~SystemCodePageLocale();
    SystemCodePageLocale(const SystemCodePageLocale&) = delete;
    SystemCodePageLocale& operator=(const SystemCodePageLocale&) = delete;

  private:
    std::string previous_;  // the C library's character-type setting before, if it was changed
};

}  // namespace tembry::platform
