// Which reparse points are links. Symbolic links and junctions are name surrogates: they stand for
// another entry, and a link goes as itself, never what it points at. Other reparse points (cloud
// file placeholders, deduplicated or compressed files) are the file or folder they look like and
// hold their own contents.
#pragma once

#include "system_error.hpp"  // windows.h as the backend includes it

namespace tembry::platform::windows {

// The attributes and, for a reparse point, its tag (WIN32_FIND_DATAW's dwReserved0, or
// FILE_ATTRIBUTE_TAG_INFO's ReparseTag).
inline bool is_link(DWORD attributes, DWORD reparse_tag) {
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(reparse_tag);
}

}  // namespace tembry::platform::windows
