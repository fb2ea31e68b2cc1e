// A screen reader's walk of a window from another process. Through UI Automation's flat client
// functions, loaded at run time as a screen reader loads them, it reads the window's node and then
// each of its children in order, one line each, into a file:
//   control type|name[|live: polite or assertive][|focused][|help: text][|key: text]
// Usage: tembry-uia-walk WINDOW OUTPUT, the window's handle in decimal. Exit code 0 once the walk
// is written, 1 when a call failed (the last line says which).
#include <windows.h>

#include <ole2.h>
#include <oleauto.h>
#include <shellapi.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <type_traits>

namespace {

using Node = void*;  // HUIANODE

// The flat client's types, which the mingw-w64 headers do not declare for C++.
struct Condition {
    int type;  // ConditionType_True
};
struct CacheRequest {
    Condition* view;
    int scope;  // TreeScope_Element
    int* properties;
    int property_count;
    int* patterns;
    int pattern_count;
    int mode;  // AutomationElementMode_Full
};

constexpr int navigate_next_sibling = 1;
constexpr int navigate_first_child = 3;

struct Client {
    HRESULT(WINAPI* node_from_handle)(HWND, Node*) = nullptr;
    HRESULT(WINAPI* navigate)(Node, int, Condition*, CacheRequest*, SAFEARRAY**, BSTR*) = nullptr;
    HRESULT(WINAPI* property)(Node, int, VARIANT*) = nullptr;
    HRESULT(WINAPI* node_from_variant)(VARIANT*, Node*) = nullptr;
    BOOL(WINAPI* release)(Node) = nullptr;

    bool load() {
        HMODULE core =
            ::LoadLibraryExW(L"uiautomationcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (core == nullptr) {
            return false;
        }
        const auto get = [core](auto& function, const char* name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(
                reinterpret_cast<void*>(::GetProcAddress(core, name)));
            return function != nullptr;
        };
        return get(node_from_handle, "UiaNodeFromHandle") && get(navigate, "UiaNavigate") &&
               get(property, "UiaGetPropertyValue") &&
               get(node_from_variant, "UiaHUiaNodeFromVariant") && get(release, "UiaNodeRelease");
    }
};

std::string utf8(const wchar_t* wide, int length) {
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide, length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide, length, out.data(), size, nullptr, nullptr);
    return out;
}

// A property as text, empty when the node has none of this kind.
std::string text_property(const Client& client, Node node, int id) {
    VARIANT v{};
    std::string out;
    if (SUCCEEDED(client.property(node, id, &v)) && v.vt == VT_BSTR && v.bstrVal != nullptr) {
        out = utf8(v.bstrVal, static_cast<int>(::SysStringLen(v.bstrVal)));
    }
    ::VariantClear(&v);
    return out;
}

long long_property(const Client& client, Node node, int id, long otherwise) {
    VARIANT v{};
    long out = otherwise;
    if (SUCCEEDED(client.property(node, id, &v))) {
        if (v.vt == VT_I4) {
            out = v.lVal;
        } else if (v.vt == VT_BOOL) {
            out = v.boolVal != VARIANT_FALSE ? 1 : 0;
        }
    }
    ::VariantClear(&v);
    return out;
}

std::string line(const Client& client, Node node) {
    const long type = long_property(client, node, 30003, 0);  // ControlType
    std::string out;
    switch (type) {
        case 50000:
            out = "button";
            break;
        case 50002:
            out = "check box";
            break;
        case 50012:
            out = "progress bar";
            break;
        case 50020:
            out = "text";
            break;
        case 50032:
            out = "window";
            break;
        default:
            out = std::to_string(type);
    }
    out += "|" + text_property(client, node, 30005);          // Name
    const long live = long_property(client, node, 30135, 0);  // LiveSetting
    out += live == 1 ? "|live: polite" : live == 2 ? "|live: assertive" : "";
    out += long_property(client, node, 30008, 0) == 1 ? "|focused" : "";  // HasKeyboardFocus
    const std::string help = text_property(client, node, 30013);          // HelpText
    out += help.empty() ? "" : "|help: " + help;
    const std::string key = text_property(client, node, 30006);  // AcceleratorKey
    out += key.empty() ? "" : "|key: " + key;
    return out;
}

// The node in the given direction, or null when there is none.
HRESULT step(const Client& client, Node from, int direction, Node* out) {
    *out = nullptr;
    Condition all{0};
    CacheRequest request{&all, 1, nullptr, 0, nullptr, 0, 1};
    SAFEARRAY* data = nullptr;
    BSTR structure = nullptr;
    const HRESULT hr = client.navigate(from, direction, &all, &request, &data, &structure);
    ::SysFreeString(structure);
    if (FAILED(hr) || data == nullptr) {
        return hr;
    }
    LONG index[2] = {0, 0};
    ::SafeArrayGetLBound(data, 1, &index[0]);
    ::SafeArrayGetLBound(data, 2, &index[1]);
    VARIANT v{};
    HRESULT got = ::SafeArrayGetElement(data, index, &v);
    if (SUCCEEDED(got)) {
        got = client.node_from_variant(&v, out);
    }
    ::VariantClear(&v);
    ::SafeArrayDestroy(data);
    return got;
}

int walk(HWND window, std::FILE* output) {
    Client client;
    if (!client.load()) {
        std::fputs("no UI Automation client\n", output);
        return 1;
    }
    Node node = nullptr;
    HRESULT hr = client.node_from_handle(window, &node);
    if (FAILED(hr)) {
        std::fprintf(output, "UiaNodeFromHandle: 0x%08lx\n", static_cast<unsigned long>(hr));
        return 1;
    }
    std::fprintf(output, "%s\n", line(client, node).c_str());
    Node child = nullptr;
    hr = step(client, node, navigate_first_child, &child);
    client.release(node);
    while (SUCCEEDED(hr) && child != nullptr) {
        std::fprintf(output, "%s\n", line(client, child).c_str());
        Node next = nullptr;
        hr = step(client, child, navigate_next_sibling, &next);
        client.release(child);
        child = next;
    }
    if (FAILED(hr)) {
        std::fprintf(output, "UiaNavigate: 0x%08lx\n", static_cast<unsigned long>(hr));
        return 1;
    }
    return 0;
}

}  // namespace

int main() {
    int count = 0;
    wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (arguments == nullptr || count != 3) {
        std::fputs("usage: tembry-uia-walk WINDOW OUTPUT\n", stderr);
        return 2;
    }
    const auto window = reinterpret_cast<HWND>(
        static_cast<std::uintptr_t>(std::wcstoull(arguments[1], nullptr, 10)));
    std::FILE* output = ::_wfopen(arguments[2], L"wb");
    if (output == nullptr) {
        return 1;
    }
    ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const int status = walk(window, output);
    std::fclose(output);
    ::CoUninitialize();
    return status;
}
