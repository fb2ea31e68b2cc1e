// The process's own protections, taken before anything else runs in it.
#pragma once

#include "tembry/core/error.hpp"

namespace tembry::platform {

// On Windows the protections are taken when the system starts the program, before its C++ run
// time and before any library's initialiser (see the backend); this call reports how that went,
// and a program that calls it is sure to carry them. The one that must hold is the DLL search:
// every DLL loaded by a bare name comes from the system folder only, never from the program's own
// folder (the user's Downloads folder, where any web page can save a file). An error means it
// does not hold, and the program must then load nothing more: no window, no message box, only an
// exit code. The others (no images from remote or low-integrity files, system DLLs first, heap
// corruption ends the process) are taken where the system offers them.
// Elsewhere there is nothing to take at run time: the build's flags do it.
Status start_mitigations();

}  // namespace tembry::platform
