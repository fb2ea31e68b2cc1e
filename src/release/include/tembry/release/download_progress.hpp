#pragma once

#include <cstdint>

namespace tembry {

// Where a release download reports how far it has come. The launcher's implementation shows it in
// its window, with the version being installed and the moment the update began; this component
// knows nothing of windows or threads. Called on the thread that runs the download, after every
// piece of the archive that arrives.
class DownloadProgress {
  public:
    virtual ~DownloadProgress() = default;

    // `received` of the archive's `total` bytes are in, fewer than all of them.
    virtual void downloading(std::uint64_t received, std::uint64_t total) const = 0;
    // Every byte of the archive is in; the release is now proven and installed.
    virtual void installing() const = 0;
};

}  // namespace tembry
