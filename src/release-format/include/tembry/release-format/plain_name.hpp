// Names taken from a signed document and used as file or folder names must be plain: nothing in
// them can lead out of the folder they are meant for or mean something special to the system.
#pragma once

#include <string_view>

namespace tembry {

// 1 to 64 bytes of ASCII letters, digits, "-", "." and "_", and neither "." nor "..".
bool is_plain_name(std::string_view name);

}  // namespace tembry
