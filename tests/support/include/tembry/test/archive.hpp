// Release archives made in the tests: gzip + tar bytes with members of any path and kind, so a
// reader sees exactly what an archive holds. The same writer packs the publishers' releases.
#pragma once

#include "tembry/release-packing/release_archive.hpp"

namespace tembry::test {

using packing::ArchiveMember;
using packing::make_tar_gz;

}  // namespace tembry::test
