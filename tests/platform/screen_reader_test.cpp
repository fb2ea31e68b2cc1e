// The UI Automation provider that a window hands to screen readers, on a plain window of the test's
// own with a description of its choosing (a disabled button, two nodes marked focused), which the
// launcher's pages never draw: what the controls answer to focus, invoke and toggle requests, where
// the keyboard focus is while the window is or is not the active one, the properties that say what
// a button does, and which object requests the window's own procedure still sees.
#ifdef _WIN32
#include "system_error.hpp"  // windows.h as the backend includes it
// After windows.h.
#include <oleacc.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "tembry/platform/screen_reader.hpp"
#include "ui_automation.hpp"

namespace tembry::platform {
namespace {

using Kind = ScreenReaderRequest::Kind;

// A plain top-level window whose own procedure notes the object requests that reach it.
class TestWindow {
  public:
    TestWindow() {
        WNDCLASSW c{};
        c.lpfnWndProc = &TestWindow::procedure;
        c.hInstance = ::GetModuleHandleW(nullptr);
        c.lpszClassName = L"tembry-screen-reader-test";
        ::RegisterClassW(&c);  // once per process; later calls find it registered
        handle = ::CreateWindowExW(0, c.lpszClassName, L"Test", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0,
                                   0, 200, 100, nullptr, nullptr, c.hInstance, nullptr);
    }
    ~TestWindow() { ::DestroyWindow(handle); }

    HWND handle;
    static inline std::vector<LPARAM> object_requests;

  private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
        if (message == WM_GETOBJECT) {
            object_requests.push_back(l);
        }
        return ::DefWindowProcW(window, message, w, l);
    }
};

AccessibleNode node(AccessibleRole role, std::string name) {
    AccessibleNode n;
    n.role = role;
    n.name = std::move(name);
    n.right = n.bottom = 10;
    return n;
}

// Stopped (text), Copy (with its help text), Try again (default), Off (a disabled button),
// Box (a disabled check box).
AccessibleTree failure_page(std::vector<std::size_t> focused) {
    AccessibleTree tree{"Tembry Developer", {}};
    tree.nodes.push_back(node(AccessibleRole::text, "Stopped"));
    tree.nodes.push_back(node(AccessibleRole::button, "Copy"));
    tree.nodes.back().help = "Copies the sign-in link beside it";
    tree.nodes.push_back(node(AccessibleRole::button, "Try again"));
    tree.nodes.back().is_default = true;
    tree.nodes.push_back(node(AccessibleRole::button, "Off"));
    tree.nodes.back().enabled = false;
    tree.nodes.push_back(node(AccessibleRole::checkbox, "Box"));
    tree.nodes.back().enabled = false;
    tree.nodes.back().checked = false;
    for (const std::size_t i : focused) {
        tree.nodes[i].focused = true;
    }
    return tree;
}

// Makes the window the one the keyboard's input goes to; Wine hands the activation to the X
// server and back, so this waits a moment for it.
bool activate(HWND window) {
    for (int i = 0; i < 100 && ::GetForegroundWindow() != window; ++i) {
        ::SetForegroundWindow(window);
        MSG message;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            ::DispatchMessageW(&message);
        }
        ::Sleep(20);
    }
    return ::GetForegroundWindow() == window;
}

template <class Interface>
Interface* as(IUnknown* object) {
    Interface* out = nullptr;
    object->QueryInterface(__uuidof(Interface), reinterpret_cast<void**>(&out));
    return out;
}

std::string utf8(BSTR text) {
    std::string out;
    for (UINT i = 0; i < ::SysStringLen(text); ++i) {
        out += static_cast<char>(text[i]);  // the test's texts are ASCII
    }
    return out;
}

class ScreenReader : public ::testing::Test {
  protected:
    void SetUp() override {
        // As for the launcher window: under Wine only the window smoke run of
        // scripts/build-windows --test has a display, on which windows can be activated.
        if (std::getenv("TEMBRY_TEST_WINDOW_DISPLAY") == nullptr) {
            GTEST_SKIP() << "Wine without a display cannot activate a window";
        }
        window.emplace();
        ASSERT_NE(window->handle, nullptr);
        ASSERT_TRUE(activate(window->handle));
        bridge = connect_screen_reader(window->handle);
        root = static_cast<IRawElementProviderSimple*>(screen_reader_root(window->handle));
        ASSERT_NE(root, nullptr);
    }
    void TearDown() override {
        if (root != nullptr) {
            root->Release();
        }
    }

    // The root's child at `index`, with a reference for the caller.
    IRawElementProviderSimple* child(std::size_t index) {
        IRawElementProviderFragment* fragment = as<IRawElementProviderFragment>(root);
        IRawElementProviderFragment* at = nullptr;
        fragment->Navigate(NavigateDirection_FirstChild, &at);
        fragment->Release();
        for (std::size_t i = 0; i < index && at != nullptr; ++i) {
            IRawElementProviderFragment* next = nullptr;
            at->Navigate(NavigateDirection_NextSibling, &next);
            at->Release();
            at = next;
        }
        if (at == nullptr) {
            return nullptr;
        }
        IRawElementProviderSimple* simple = as<IRawElementProviderSimple>(at);
        at->Release();
        return simple;
    }

    // A text property of a child, or "-" when it has none.
    std::string text(std::size_t index, PROPERTYID property) {
        IRawElementProviderSimple* element = child(index);
        VARIANT v{};
        std::string out = "-";
        if (SUCCEEDED(element->GetPropertyValue(property, &v)) && v.vt == VT_BSTR) {
            out = utf8(v.bstrVal);
        }
        ::VariantClear(&v);
        element->Release();
        return out;
    }

    bool has_keyboard_focus(std::size_t index) {
        IRawElementProviderSimple* element = child(index);
        VARIANT v{};
        const bool focused =
            SUCCEEDED(element->GetPropertyValue(uia::has_keyboard_focus_property, &v)) &&
            v.vt == VT_BOOL && v.boolVal != VARIANT_FALSE;
        element->Release();
        return focused;
    }

    // The name of what the root says has the focus, "none" or the error's code.
    std::string focus() {
        IRawElementProviderFragmentRoot* fragment_root = as<IRawElementProviderFragmentRoot>(root);
        IRawElementProviderFragment* focused = nullptr;
        const HRESULT hr = fragment_root->GetFocus(&focused);
        fragment_root->Release();
        if (FAILED(hr)) {
            return hr == uia::element_not_available ? "not available" : std::to_string(hr);
        }
        if (focused == nullptr) {
            return "none";
        }
        IRawElementProviderSimple* simple = as<IRawElementProviderSimple>(focused);
        focused->Release();
        VARIANT v{};
        simple->GetPropertyValue(uia::name_property, &v);
        const std::string name = v.vt == VT_BSTR ? utf8(v.bstrVal) : "?";
        ::VariantClear(&v);
        simple->Release();
        return name;
    }

    // How many references the root has: every element holds one, so a leaked element shows here.
    ULONG root_references() {
        root->AddRef();
        return root->Release();
    }

    std::optional<TestWindow> window;
    std::unique_ptr<ScreenReaderBridge> bridge;
    IRawElementProviderSimple* root = nullptr;
};

// Focus, invoke and toggle as the window can act on them: each control takes the focus as Tab
// gives it, a disabled control says so, and a node refuses what it is not.
TEST_F(ScreenReader, ControlsAnswerFocusInvokeAndToggleAsTheWindowCanActOnThem) {
    bridge->update(failure_page({}));
    enum class Ask { focus, invoke, toggle };
    struct Case {
        const char* name;
        std::size_t node;
        Ask ask;
        HRESULT expected;
    };
    const Case cases[] = {
        {"a button takes the focus", 1, Ask::focus, S_OK},
        {"a button is invoked", 2, Ask::invoke, S_OK},
        {"a text takes no focus", 0, Ask::focus, uia::invalid_operation},
        {"a text is not invoked", 0, Ask::invoke, uia::invalid_operation},
        {"a button is not toggled", 2, Ask::toggle, uia::invalid_operation},
        {"a disabled button takes no focus", 3, Ask::focus, uia::element_not_enabled},
        {"a disabled button is not invoked", 3, Ask::invoke, uia::element_not_enabled},
        {"a disabled check box is not toggled", 4, Ask::toggle, uia::element_not_enabled},
    };
    for (const Case& c : cases) {
        IRawElementProviderSimple* element = child(c.node);
        ASSERT_NE(element, nullptr) << c.name;
        HRESULT hr = E_FAIL;
        if (c.ask == Ask::focus) {
            IRawElementProviderFragment* fragment = as<IRawElementProviderFragment>(element);
            hr = fragment->SetFocus();
            fragment->Release();
        } else if (c.ask == Ask::invoke) {
            IInvokeProvider* invoke = as<IInvokeProvider>(element);
            hr = invoke->Invoke();
            invoke->Release();
        } else {
            IToggleProvider* toggle = as<IToggleProvider>(element);
            hr = toggle->Toggle();
            toggle->Release();
        }
        element->Release();
        EXPECT_EQ(hr, c.expected) << c.name;
    }
    // Only what was granted reaches the window, in order.
    EXPECT_EQ(bridge->take_requests(),
              (std::vector<ScreenReaderRequest>{{1, Kind::focus}, {2, Kind::activate}}));
}

// The focused control has the keyboard focus while its window is the active one, and no longer
// once another window is. Should a frame ever mark two nodes focused, the first is the focus and
// asking for it leaves no element behind; once the window has let go, the focus is not available.
TEST_F(ScreenReader, TheKeyboardFocusIsTheActiveWindowsFocusedControl) {
    ASSERT_EQ(::GetForegroundWindow(), window->handle);
    bridge->update(failure_page({2}));
    EXPECT_TRUE(has_keyboard_focus(2));
    EXPECT_FALSE(has_keyboard_focus(1));
    EXPECT_EQ(focus(), "Try again");

    {
        TestWindow other;
        ASSERT_TRUE(activate(other.handle));
        EXPECT_FALSE(has_keyboard_focus(2));
        EXPECT_EQ(focus(), "none");
        ASSERT_TRUE(activate(window->handle));
    }
    EXPECT_TRUE(has_keyboard_focus(2));

    bridge->update(failure_page({1, 2}));
    const ULONG before = root_references();
    EXPECT_EQ(focus(), "Copy");
    EXPECT_EQ(root_references(), before);

    bridge.reset();
    EXPECT_EQ(focus(), "not available");
}

// What a button does beyond its name: Enter presses the default one, and a "Copy" says what it
// copies.
TEST_F(ScreenReader, ButtonsSayWhatEnterPressesAndWhatTheyCopy) {
    bridge->update(failure_page({}));
    EXPECT_EQ(text(2, uia::accelerator_key_property), "Enter");
    EXPECT_EQ(text(1, uia::accelerator_key_property), "-");
    EXPECT_EQ(text(1, uia::help_text_property), "Copies the sign-in link beside it");
    EXPECT_EQ(text(2, uia::help_text_property), "-");
}

// Every object request goes to UI Automation's core, which answers its own with the provider and
// an MSAA client's through its bridge (under Wine, through the standard MSAA proxy): none reaches
// the window's own procedure any more, and an MSAA client still gets the window's client object.
TEST_F(ScreenReader, EveryObjectRequestGoesToUiAutomationAndMsaaClientsStillGetTheWindow) {
    bridge.reset();
    TestWindow::object_requests.clear();
    ::SendMessageW(window->handle, WM_GETOBJECT, 0, OBJID_CLIENT);
    EXPECT_EQ(TestWindow::object_requests, std::vector<LPARAM>{OBJID_CLIENT});  // without a bridge

    bridge = connect_screen_reader(window->handle);
    TestWindow::object_requests.clear();
    EXPECT_NE(::SendMessageW(window->handle, WM_GETOBJECT, 0, uia::root_object_id), 0);
    ::SendMessageW(window->handle, WM_GETOBJECT, 0, OBJID_CLIENT);
    ::SendMessageW(window->handle, WM_GETOBJECT, 0, OBJID_WINDOW);
    EXPECT_EQ(TestWindow::object_requests, std::vector<LPARAM>{});

    IAccessible* accessible = nullptr;
    ASSERT_EQ(::AccessibleObjectFromWindow(window->handle, static_cast<DWORD>(OBJID_CLIENT),
                                           IID_IAccessible, reinterpret_cast<void**>(&accessible)),
              S_OK);
    ASSERT_NE(accessible, nullptr);
    long children = -1;
    EXPECT_EQ(accessible->get_accChildCount(&children), S_OK);
    accessible->Release();
}

}  // namespace
}  // namespace tembry::platform
#endif
