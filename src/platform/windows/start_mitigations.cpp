#include "tembry/platform/start_mitigations.hpp"

#include "system_error.hpp"

namespace tembry::platform {

namespace {

// Written once, by the start callback below, before any other thread exists; zero-initialised
// data, ready before any code of the program runs.
DWORD dll_search_error = 0;

// Run by the system's loader when it starts the program, once the program's imports are bound and
// before its entry point: before the C run time starts and before any static initialiser (of the
// window library, the HTTP library or ours) could load a DLL by a bare name. Only kernel32 calls:
// nothing here may need the C run time.
void NTAPI take_start_mitigations(PVOID, DWORD reason, PVOID) {
    if (reason != DLL_PROCESS_ATTACH) {
        return;
    }
    // Bare names, the window library's dwmapi.dll, the delay-loaded imports and the screen
    // reader's uiautomationcore.dll among them, resolve from the system folder alone.
    if (!::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)) {
        dll_search_error = ::GetLastError();
        if (dll_search_error == 0) {
            dll_search_error = ERROR_GEN_FAILURE;
        }
    }
    // No DLL from a network share or from a file of low integrity (what a sandboxed browser
    // writes); the system folder's copy of a DLL before any other. Windows 10 before 1511 does not
    // know this policy and refuses it: the DLL search above still holds there.
    PROCESS_MITIGATION_IMAGE_LOAD_POLICY image_load{};
    image_load.NoRemoteImages = 1;
    image_load.NoLowMandatoryLabelImages = 1;
    image_load.PreferSystem32Images = 1;
    ::SetProcessMitigationPolicy(ProcessImageLoadPolicy, &image_load, sizeof image_load);
    // A corrupted heap ends the process instead of letting it run on with what an attacker wrote.
    ::HeapSetInformation(nullptr, HeapEnableTerminationOnCorruption, nullptr, 0);
}

}  // namespace

// The loader calls every pointer in the .CRT$XL* sections (the C run time's TLS callback table,
// sorted by name): B comes before the run time's own callbacks (C and later).
extern "C" {
[[gnu::section(".CRT$XLB"), gnu::used]] PIMAGE_TLS_CALLBACK tembry_start_mitigations_callback =
    take_start_mitigations;
}

Status start_mitigations() {
    if (dll_search_error != 0) {
        return fail(windows::code_error(dll_search_error)
                        .context("limiting the DLL search to the system folder"));
    }
    return {};
}

}  // namespace tembry::platform
