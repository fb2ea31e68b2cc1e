// A folder of the tool's own under the system's temporary folder, removed with everything in it
// when the object goes.
#pragma once

#include <filesystem>

#include "tembry/core/error.hpp"

namespace tembry::release_tool {

class ScratchFolder {
  public:
    static Result<ScratchFolder> create();

    ScratchFolder(ScratchFolder&& other) noexcept;
    ScratchFolder& operator=(ScratchFolder&&) = delete;
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    ~ScratchFolder();

    const std::filesystem::path& path() const { return path_; }

  private:
    explicit ScratchFolder(std::filesystem::path path) : path_(std::move(path)) {}

    std::filesystem::path path_;
};

}  // namespace tembry::release_tool
