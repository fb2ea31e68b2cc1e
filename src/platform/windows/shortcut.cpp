// The Start-menu shortcut as a Shell Link, made and saved through COM.
#include "system_error.hpp"
// The COM and shell headers need windows.h first.
#include <objbase.h>
#include <objidl.h>
#include <shlobj.h>

#include "tembry/platform/shortcut.hpp"

namespace tembry::platform {
namespace {

// A COM interface pointer, released when the owner goes.
template <class Interface>
class ComPointer {
  public:
    ComPointer() = default;
    ComPointer(const ComPointer&) = delete;
    ComPointer& operator=(const ComPointer&) = delete;
    ~ComPointer() {
        if (pointer_ != nullptr) {
            pointer_->Release();
        }
    }
    Interface* operator->() const { return pointer_; }
    Interface** out() { return &pointer_; }
    void** out_void() { return reinterpret_cast<void**>(&pointer_); }

  private:
    Interface* pointer_ = nullptr;
};

// COM on this thread for as long as the object lives. A thread that already runs COM in the
// multithreaded apartment can make the link as well; it keeps its apartment.
class ComApartment {
  public:
    ComApartment()
        : result_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    ~ComApartment() {
        if (SUCCEEDED(result_)) {
            ::CoUninitialize();
        }
    }
    HRESULT result() const { return result_ == RPC_E_CHANGED_MODE ? S_OK : result_; }

  private:
    HRESULT result_;
};

Error com_error(HRESULT result) {
    if (HRESULT_FACILITY(result) == FACILITY_WIN32) {
        return windows::code_error(HRESULT_CODE(result));
    }
    const auto code = static_cast<DWORD>(result);
    return Error::system(ErrorKind::other, static_cast<int>(code), windows::system_text(code));
}

}  // namespace

ShortcutFolder start_menu_programs() {
    return {KnownFolder::app_data,
            std::filesystem::path(L"Microsoft\\Windows\\Start Menu\\Programs")};
}

std::filesystem::path shortcut_file_name(std::string_view lnk_name) {
    return std::filesystem::path(windows::to_wide(lnk_name));
}

Status write_shortcut(const std::filesystem::path& shortcut, const std::filesystem::path& target,
                      std::string_view /*display_name: Windows shows the file's name*/) {
    ComApartment com;
    if (FAILED(com.result())) {
        return fail(com_error(com.result()).context("start COM for the shortcut"));
    }
    ComPointer<IShellLinkW> link;
    HRESULT result = ::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_IShellLinkW, link.out_void());
    if (FAILED(result)) {
        return fail(com_error(result).context("create a shell link"));
    }
    // The target is the link's only property: no arguments, folder, icon or description.
    result = link->SetPath(target.c_str());
    if (FAILED(result)) {
        return fail(com_error(result).context("set the shortcut target"));
    }
    ComPointer<IPersistFile> file;
    result = link->QueryInterface(IID_IPersistFile, file.out_void());
    if (FAILED(result)) {
        return fail(com_error(result).context("open the shell link as a file"));
    }
    result = file->Save(windows::system_path(shortcut).c_str(), TRUE);
    if (FAILED(result)) {
        return fail(com_error(result).context("save the shell link"));
    }
    return {};
}

}  // namespace tembry::platform
