// The window's description as a UI Automation provider: the window answers WM_GETOBJECT with the
// root of a fragment tree whose children are the nodes of its last frame, in reading order. Texts
// are Text elements, buttons Button elements with the Invoke pattern, the check box a CheckBox with
// the Toggle pattern, progress bars ProgressBar elements with a read-only RangeValue pattern, and
// the spinner a ProgressBar without one. Windows gives MSAA clients the same tree through its own
// UI Automation to MSAA bridge, which is why every WM_GETOBJECT goes to UI Automation's core.
//
// The UI Automation core is loaded at run time: the mingw-w64 import libraries have no
// uiautomationcore, and its headers lack the pattern interfaces and most identifiers, which are
// therefore declared here with the values Windows documents (its uiautomationcoreapi.h does not
// compile as C++: a parameter is named `new`).
#include "tembry/platform/screen_reader.hpp"

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "system_error.hpp"
#include "ui_automation.hpp"

// COM interfaces have no virtual destructor: their objects are destroyed by their own Release,
// never through an interface pointer.
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace tembry::platform {
namespace {

using namespace uia;

// The functions of the UI Automation core; absent ones are null.
struct UiaCore {
    LRESULT(WINAPI* return_provider)(HWND, WPARAM, LPARAM, IRawElementProviderSimple*) = nullptr;
    HRESULT(WINAPI* host_provider)(HWND, IRawElementProviderSimple**) = nullptr;
    HRESULT(WINAPI* raise_event)(IRawElementProviderSimple*, EVENTID) = nullptr;
    HRESULT(WINAPI* raise_property_changed)
    (IRawElementProviderSimple*, PROPERTYID, VARIANT, VARIANT) = nullptr;
    HRESULT(WINAPI* raise_structure_changed)
    (IRawElementProviderSimple*, int, int*, int) = nullptr;
};

const UiaCore& uia_core() {
    static const UiaCore core = [] {
        UiaCore c;
        // From the system folder only: the program starts in the user's Downloads folder, where a
        // planted library of the same name must not be the one that is loaded.
        HMODULE module =
            ::LoadLibraryExW(L"uiautomationcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (module == nullptr) {
            return c;
        }
        const auto load = [module](auto& function, const char* name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(
                reinterpret_cast<void*>(::GetProcAddress(module, name)));
        };
        load(c.return_provider, "UiaReturnRawElementProvider");
        load(c.host_provider, "UiaHostProviderFromHwnd");
        load(c.raise_event, "UiaRaiseAutomationEvent");
        load(c.raise_property_changed, "UiaRaiseAutomationPropertyChangedEvent");
        // Wine exports this one as a stub that ends the process when called; Windows has it. Wine
        // alone exports wine_get_version from its ntdll, so only Wine goes without the event.
        HMODULE system = ::GetModuleHandleW(L"ntdll.dll");
        if (system == nullptr || ::GetProcAddress(system, "wine_get_version") == nullptr) {
            load(c.raise_structure_changed, "UiaRaiseStructureChangedEvent");
        }
        return c;
    }();
    return core;
}

// What the window and its providers share. Screen readers may call the providers on other threads
// than the window's, so everything here is behind the mutex; the window's own thread only writes
// it in `update` and reads the requests.
struct Model {
    std::mutex mutex;
    HWND window = nullptr;  // null once the window has let go: every element is gone then
    AccessibleTree tree;
    // Grows with every new page: elements of an older page are no longer available.
    int generation = 1;
    std::vector<ScreenReaderRequest> requests;

    // Whether the window is the one the keyboard's input goes to: only then has its focused
    // control the keyboard focus. Asked of the system each time, from whatever thread asks.
    bool active() const { return window != nullptr && ::GetForegroundWindow() == window; }

    bool alive(int element_generation, std::size_t index) const {
        return window != nullptr && element_generation == generation && index < tree.nodes.size();
    }
};

BSTR to_bstr(const std::string& text) {
    const std::wstring wide = windows::to_wide(text);
    return ::SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

CONTROLTYPEID control_type(AccessibleRole role) {
    switch (role) {
        case AccessibleRole::button:
            return button_type;
        case AccessibleRole::checkbox:
            return check_box_type;
        case AccessibleRole::progress_bar:
        case AccessibleRole::busy:
            return progress_bar_type;
        case AccessibleRole::text:
            break;
    }
    return text_type;
}

// Shared reference counting of the providers below.
template <class Self>
class ComObject {
  public:
    ULONG add_ref() { return ++references_; }
    ULONG release() {
        const ULONG left = --references_;
        if (left == 0) {
            delete static_cast<Self*>(this);
        }
        return left;
    }

  private:
    std::atomic<ULONG> references_{1};
};

class Root;

// One node of a frame, as UI Automation sees it. It stays valid as long as its page shows.
class Element final : public IRawElementProviderSimple,
                      public IRawElementProviderFragment,
                      public IInvokeProvider,
                      public IToggleProvider,
                      public IRangeValueProvider,
                      public ComObject<Element> {
  public:
    Element(std::shared_ptr<Model> model, Root* root, int generation, std::size_t index);
    ~Element();

    // IUnknown, through every base.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return add_ref(); }
    ULONG STDMETHODCALLTYPE Release() override { return release(); }

    // IRawElementProviderSimple
    HRESULT STDMETHODCALLTYPE get_ProviderOptions(ProviderOptions* out) override {
        *out = ProviderOptions_ServerSideProvider;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPatternProvider(PATTERNID pattern, IUnknown** out) override;
    HRESULT STDMETHODCALLTYPE GetPropertyValue(PROPERTYID property, VARIANT* out) override;
    HRESULT STDMETHODCALLTYPE get_HostRawElementProvider(IRawElementProviderSimple** out) override {
        *out = nullptr;
        return S_OK;
    }

    // IRawElementProviderFragment
    HRESULT STDMETHODCALLTYPE Navigate(NavigateDirection direction,
                                       IRawElementProviderFragment** out) override;
    HRESULT STDMETHODCALLTYPE GetRuntimeId(SAFEARRAY** out) override;
    HRESULT STDMETHODCALLTYPE get_BoundingRectangle(UiaRect* out) override;
    HRESULT STDMETHODCALLTYPE GetEmbeddedFragmentRoots(SAFEARRAY** out) override {
        *out = nullptr;
        return S_OK;
    }
    // What Tab does, in the window's next frame.
    HRESULT STDMETHODCALLTYPE SetFocus() override {
        return request(std::nullopt, ScreenReaderRequest::Kind::focus);
    }
    HRESULT STDMETHODCALLTYPE get_FragmentRoot(IRawElementProviderFragmentRoot** out) override;

    // IInvokeProvider, IToggleProvider: what a click does, in the window's next frame.
    HRESULT STDMETHODCALLTYPE Invoke() override {
        return request(AccessibleRole::button, ScreenReaderRequest::Kind::activate);
    }
    HRESULT STDMETHODCALLTYPE Toggle() override {
        return request(AccessibleRole::checkbox, ScreenReaderRequest::Kind::activate);
    }
    HRESULT STDMETHODCALLTYPE get_ToggleState(ToggleState* out) override;

    // IRangeValueProvider: read only, in percent.
    HRESULT STDMETHODCALLTYPE SetValue(double) override { return E_ACCESSDENIED; }
    HRESULT STDMETHODCALLTYPE get_Value(double* out) override;
    HRESULT STDMETHODCALLTYPE get_IsReadOnly(BOOL* out) override {
        *out = TRUE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Maximum(double* out) override {
        *out = 100;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Minimum(double* out) override {
        *out = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_LargeChange(double* out) override {
        *out = 10;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_SmallChange(double* out) override {
        *out = 1;
        return S_OK;
    }

  private:
    // Asks the window to act on this node: only a control of the given role (any control when
    // none is given), and only an enabled one.
    HRESULT request(std::optional<AccessibleRole> role, ScreenReaderRequest::Kind kind);

    std::shared_ptr<Model> model_;
    Root* root_;
    int generation_;
    std::size_t index_;
};

// The window: the fragment root, whose children are the nodes of the last frame.
class Root final : public IRawElementProviderSimple,
                   public IRawElementProviderFragment,
                   public IRawElementProviderFragmentRoot,
                   public ComObject<Root> {
  public:
    explicit Root(std::shared_ptr<Model> model) : model_(std::move(model)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (iid == __uuidof(IUnknown) || iid == __uuidof(IRawElementProviderSimple)) {
            *out = static_cast<IRawElementProviderSimple*>(this);
        } else if (iid == __uuidof(IRawElementProviderFragment)) {
            *out = static_cast<IRawElementProviderFragment*>(this);
        } else if (iid == __uuidof(IRawElementProviderFragmentRoot)) {
            *out = static_cast<IRawElementProviderFragmentRoot*>(this);
        } else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        add_ref();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return add_ref(); }
    ULONG STDMETHODCALLTYPE Release() override { return release(); }

    HRESULT STDMETHODCALLTYPE get_ProviderOptions(ProviderOptions* out) override {
        *out = ProviderOptions_ServerSideProvider;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPatternProvider(PATTERNID, IUnknown** out) override {
        *out = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPropertyValue(PROPERTYID property, VARIANT* out) override {
        out->vt = VT_EMPTY;
        std::lock_guard lock(model_->mutex);
        if (model_->window == nullptr) {
            return element_not_available;
        }
        if (property == name_property) {
            out->vt = VT_BSTR;
            out->bstrVal = to_bstr(model_->tree.window_name);
        } else if (property == control_type_property) {
            out->vt = VT_I4;
            out->lVal = window_type;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_HostRawElementProvider(IRawElementProviderSimple** out) override {
        *out = nullptr;
        HWND window;
        {
            std::lock_guard lock(model_->mutex);
            window = model_->window;
        }
        if (window == nullptr || uia_core().host_provider == nullptr) {
            return window == nullptr ? element_not_available : S_OK;
        }
        return uia_core().host_provider(window, out);
    }

    HRESULT STDMETHODCALLTYPE Navigate(NavigateDirection direction,
                                       IRawElementProviderFragment** out) override {
        *out = nullptr;
        std::lock_guard lock(model_->mutex);
        const std::size_t count = model_->tree.nodes.size();
        if (model_->window == nullptr || count == 0) {
            return S_OK;
        }
        if (direction == NavigateDirection_FirstChild) {
            *out = element(0);
        } else if (direction == NavigateDirection_LastChild) {
            *out = element(count - 1);
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetRuntimeId(SAFEARRAY** out) override {
        *out = nullptr;  // the window's own, which the host provider gives
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_BoundingRectangle(UiaRect* out) override {
        *out = UiaRect{0, 0, 0, 0};  // likewise
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetEmbeddedFragmentRoots(SAFEARRAY** out) override {
        *out = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetFocus() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE get_FragmentRoot(IRawElementProviderFragmentRoot** out) override {
        AddRef();
        *out = this;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE ElementProviderFromPoint(double x, double y,
                                                       IRawElementProviderFragment** out) override {
        *out = nullptr;
        std::lock_guard lock(model_->mutex);
        if (model_->window == nullptr) {
            return element_not_available;
        }
        POINT point{static_cast<LONG>(x), static_cast<LONG>(y)};
        ::ScreenToClient(model_->window, &point);
        const auto& nodes = model_->tree.nodes;
        for (std::size_t i = nodes.size(); i-- > 0;) {
            const AccessibleNode& n = nodes[i];
            if (point.x >= n.left && point.x < n.right && point.y >= n.top && point.y < n.bottom) {
                *out = element(i);
                break;
            }
        }
        return S_OK;
    }
    // The focused control, while the window is the active one; a frame marks one at most, and
    // the first is taken should it ever mark more.
    HRESULT STDMETHODCALLTYPE GetFocus(IRawElementProviderFragment** out) override {
        *out = nullptr;
        std::lock_guard lock(model_->mutex);
        if (model_->window == nullptr) {
            return element_not_available;
        }
        if (!model_->active()) {
            return S_OK;
        }
        const auto& nodes = model_->tree.nodes;
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            if (nodes[i].focused) {
                *out = element(i);
                break;
            }
        }
        return S_OK;
    }

    // A new element for a node of the current page; the model's mutex is held.
    IRawElementProviderFragment* element(std::size_t index) {
        return new Element(model_, this, model_->generation, index);
    }

  private:
    std::shared_ptr<Model> model_;
};

Element::Element(std::shared_ptr<Model> model, Root* root, int generation, std::size_t index)
    : model_(std::move(model)), root_(root), generation_(generation), index_(index) {
    root_->AddRef();
}

Element::~Element() {
    root_->Release();
}

HRESULT Element::QueryInterface(REFIID iid, void** out) {
    if (iid == __uuidof(IUnknown) || iid == __uuidof(IRawElementProviderSimple)) {
        *out = static_cast<IRawElementProviderSimple*>(this);
    } else if (iid == __uuidof(IRawElementProviderFragment)) {
        *out = static_cast<IRawElementProviderFragment*>(this);
    } else if (iid == __uuidof(IInvokeProvider)) {
        *out = static_cast<IInvokeProvider*>(this);
    } else if (iid == __uuidof(IToggleProvider)) {
        *out = static_cast<IToggleProvider*>(this);
    } else if (iid == __uuidof(IRangeValueProvider)) {
        *out = static_cast<IRangeValueProvider*>(this);
    } else {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    add_ref();
    return S_OK;
}

HRESULT Element::GetPatternProvider(PATTERNID pattern, IUnknown** out) {
    *out = nullptr;
    std::lock_guard lock(model_->mutex);
    if (!model_->alive(generation_, index_)) {
        return element_not_available;
    }
    const AccessibleNode& node = model_->tree.nodes[index_];
    if ((pattern == invoke_pattern && node.role == AccessibleRole::button) ||
        (pattern == toggle_pattern && node.role == AccessibleRole::checkbox) ||
        (pattern == range_value_pattern && node.role == AccessibleRole::progress_bar &&
         node.value)) {
        *out = static_cast<IRawElementProviderSimple*>(this);
        add_ref();
    }
    return S_OK;
}

HRESULT Element::GetPropertyValue(PROPERTYID property, VARIANT* out) {
    out->vt = VT_EMPTY;
    std::lock_guard lock(model_->mutex);
    if (!model_->alive(generation_, index_)) {
        return element_not_available;
    }
    const AccessibleNode& node = model_->tree.nodes[index_];
    const bool control =
        node.role == AccessibleRole::button || node.role == AccessibleRole::checkbox;
    const auto boolean = [out](bool value) {
        out->vt = VT_BOOL;
        out->boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    };
    switch (property) {
        case name_property:
            out->vt = VT_BSTR;
            out->bstrVal = to_bstr(node.name);
            break;
        case control_type_property:
            out->vt = VT_I4;
            out->lVal = control_type(node.role);
            break;
        case is_enabled_property:
            boolean(node.enabled);
            break;
        case is_keyboard_focusable_property:
            boolean(control);
            break;
        case has_keyboard_focus_property:
            boolean(node.focused && model_->active());
            break;
        case accelerator_key_property:
            // The button that Enter presses while no control has the focus.
            if (node.is_default) {
                out->vt = VT_BSTR;
                out->bstrVal = ::SysAllocString(L"Enter");
            }
            break;
        case help_text_property:
            if (!node.help.empty()) {
                out->vt = VT_BSTR;
                out->bstrVal = to_bstr(node.help);
            }
            break;
        case is_control_element_property:
        case is_content_element_property:
            boolean(true);
            break;
        case live_setting_property:
            if (node.live || node.alert) {
                out->vt = VT_I4;
                out->lVal = node.alert ? live_assertive : live_polite;
            }
            break;
        case toggle_state_property:
            if (node.checked) {
                out->vt = VT_I4;
                out->lVal = *node.checked ? ToggleState_On : ToggleState_Off;
            }
            break;
        case range_value_property:
            if (node.value) {
                out->vt = VT_R8;
                out->dblVal = std::round(*node.value * 100);
            }
            break;
        default:
            break;
    }
    return S_OK;
}

HRESULT Element::Navigate(NavigateDirection direction, IRawElementProviderFragment** out) {
    *out = nullptr;
    std::lock_guard lock(model_->mutex);
    if (!model_->alive(generation_, index_)) {
        return element_not_available;
    }
    const std::size_t count = model_->tree.nodes.size();
    if (direction == NavigateDirection_Parent) {
        root_->AddRef();
        *out = root_;
    } else if (direction == NavigateDirection_NextSibling && index_ + 1 < count) {
        *out = root_->element(index_ + 1);
    } else if (direction == NavigateDirection_PreviousSibling && index_ > 0) {
        *out = root_->element(index_ - 1);
    }
    return S_OK;
}

HRESULT Element::GetRuntimeId(SAFEARRAY** out) {
    *out = nullptr;
    const int id[] = {append_runtime_id, generation_, static_cast<int>(index_)};
    SAFEARRAY* array = ::SafeArrayCreateVector(VT_I4, 0, 3);
    if (array == nullptr) {
        return E_OUTOFMEMORY;
    }
    for (LONG i = 0; i < 3; ++i) {
        ::SafeArrayPutElement(array, &i, const_cast<int*>(&id[i]));
    }
    *out = array;
    return S_OK;
}

HRESULT Element::get_BoundingRectangle(UiaRect* out) {
    *out = UiaRect{0, 0, 0, 0};
    std::lock_guard lock(model_->mutex);
    if (!model_->alive(generation_, index_)) {
        return element_not_available;
    }
    const AccessibleNode& node = model_->tree.nodes[index_];
    // The window draws in its client area's pixels; screen readers want the screen's.
    POINT origin{0, 0};
    ::ClientToScreen(model_->window, &origin);
    *out = UiaRect{origin.x + node.left, origin.y + node.top, node.right - node.left,
                   node.bottom - node.top};
    return S_OK;
}

HRESULT Element::get_FragmentRoot(IRawElementProviderFragmentRoot** out) {
    root_->AddRef();
    *out = root_;
    return S_OK;
}

HRESULT Element::get_ToggleState(ToggleState* out) {
    std::lock_guard lock(model_->mutex);
    if (!model_->alive(generation_, index_)) {
        return element_not_available;
    }
    const auto& checked = model_->tree.nodes[index_].checked;
    *out = !checked ? ToggleState_Indeterminate : *checked ? ToggleState_On : ToggleState_Off;
    return S_OK;
}

HRESULT Element::get_Value(double* out) {
    std::lock_guard lock(model_->mutex);
    if (!model_->alive(generation_, index_)) {
        return element_not_available;
    }
    *out = std::round(model_->tree.nodes[index_].value.value_or(0) * 100);
    return S_OK;
}

HRESULT Element::request(std::optional<AccessibleRole> role, ScreenReaderRequest::Kind kind) {
    HWND window;
    {
        std::lock_guard lock(model_->mutex);
        if (!model_->alive(generation_, index_)) {
            return element_not_available;
        }
        const AccessibleNode& node = model_->tree.nodes[index_];
        const bool control =
            node.role == AccessibleRole::button || node.role == AccessibleRole::checkbox;
        if (role ? node.role != *role : !control) {
            return invalid_operation;
        }
        if (!node.enabled) {
            return element_not_enabled;
        }
        model_->requests.push_back({index_, kind});
        window = model_->window;
    }
    ::PostMessageW(window, WM_NULL, 0, 0);  // wakes the window's event wait for the next frame
    return S_OK;
}

constexpr const wchar_t* bridge_property = L"tembry-screen-reader";

// How often, at most, a moving progress bar is announced.
constexpr auto progress_interval = std::chrono::seconds(20);

class UiaBridge final : public ScreenReaderBridge {
  public:
    explicit UiaBridge(HWND window)
        : model_(std::make_shared<Model>()), root_(new Root(model_)), window_(window) {
        model_->window = window;
        ::SetPropW(window, bridge_property, this);
        previous_ = reinterpret_cast<WNDPROC>(::SetWindowLongPtrW(
            window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&UiaBridge::window_procedure)));
    }

    ~UiaBridge() override {
        ::SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous_));
        ::RemovePropW(window_, bridge_property);
        {
            std::lock_guard lock(model_->mutex);
            model_->window = nullptr;
        }
        if (uia_core().return_provider != nullptr) {
            // Screen readers let go of the providers of a window that goes away.
            uia_core().return_provider(window_, 0, 0, nullptr);
        }
        root_->Release();
    }

    void update(const AccessibleTree& tree) override {
        bool new_page;
        std::optional<std::size_t> focus_moved;
        std::optional<std::pair<std::size_t, bool>> toggled;
        std::vector<std::size_t> progress;
        const auto now = std::chrono::steady_clock::now();
        {
            std::lock_guard lock(model_->mutex);
            const auto& old_nodes = model_->tree.nodes;
            new_page = !same_page(old_nodes, tree.nodes);
            for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
                const AccessibleNode& node = tree.nodes[i];
                const bool was_focused = !new_page && old_nodes[i].focused;
                if (node.focused && !was_focused) {
                    focus_moved = i;
                }
                if (!new_page && node.checked && old_nodes[i].checked != node.checked) {
                    toggled = std::pair(i, *node.checked);
                }
                if (!new_page && node.value && old_nodes[i].value != node.value &&
                    now - last_progress_ >= progress_interval) {
                    progress.push_back(i);
                }
            }
            if (new_page) {
                ++model_->generation;
                model_->requests.clear();
            }
            model_->tree = tree;
        }
        const UiaCore& core = uia_core();
        if (new_page && core.raise_structure_changed != nullptr) {
            core.raise_structure_changed(root_, children_invalidated, nullptr, 0);
        }
        if (new_page && core.raise_event != nullptr) {
            // What the new page is about, read out without the user hunting for it.
            for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
                if (tree.nodes[i].live || tree.nodes[i].alert) {
                    raise(i, live_region_changed_event);
                }
            }
            last_progress_ = now;
        }
        // The focus inside a window that is not the active one is not the keyboard's: its move is
        // announced when the window becomes active again.
        if (focus_moved && is_active() && core.raise_event != nullptr) {
            raise(*focus_moved, focus_changed_event);
        }
        if (toggled && core.raise_property_changed != nullptr) {
            VARIANT before{}, after{};
            before.vt = after.vt = VT_I4;
            before.lVal = toggled->second ? ToggleState_Off : ToggleState_On;
            after.lVal = toggled->second ? ToggleState_On : ToggleState_Off;
            with_element(toggled->first, [&](IRawElementProviderSimple* element) {
                core.raise_property_changed(element, toggle_state_property, before, after);
            });
        }
        if (!progress.empty() && core.raise_property_changed != nullptr) {
            last_progress_ = now;
            for (const std::size_t i : progress) {
                VARIANT before{}, after{};
                before.vt = after.vt = VT_R8;
                after.dblVal = std::round(tree.nodes[i].value.value_or(0) * 100);
                with_element(i, [&](IRawElementProviderSimple* element) {
                    core.raise_property_changed(element, range_value_property, before, after);
                });
            }
        }
    }

    std::vector<ScreenReaderRequest> take_requests() override {
        std::lock_guard lock(model_->mutex);
        return std::exchange(model_->requests, {});
    }

    IRawElementProviderSimple* root() {
        root_->AddRef();
        return root_;
    }

  private:
    bool is_active() {
        std::lock_guard lock(model_->mutex);
        return model_->active();
    }

    // The window became the active one. A screen reader follows the keyboard focus back into the
    // window through the focus event of its focused control.
    void activated() {
        std::optional<std::size_t> focused;
        {
            std::lock_guard lock(model_->mutex);
            const auto& nodes = model_->tree.nodes;
            for (std::size_t i = 0; i < nodes.size(); ++i) {
                if (nodes[i].focused) {
                    focused = i;
                    break;
                }
            }
        }
        if (focused && uia_core().raise_event != nullptr) {
            raise(*focused, focus_changed_event);
        }
    }

    // The same page: the same kinds of node in the same order, the same controls and the same
    // title; a download's figures may change within it.
    static bool same_page(const std::vector<AccessibleNode>& a,
                          const std::vector<AccessibleNode>& b) {
        if (a.size() != b.size()) {
            return false;
        }
        for (std::size_t i = 0; i < a.size(); ++i) {
            const bool named = a[i].role != AccessibleRole::text || a[i].live;
            if (a[i].role != b[i].role || (named && a[i].name != b[i].name)) {
                return false;
            }
        }
        return true;
    }

    template <class Use>
    void with_element(std::size_t index, Use use) {
        IRawElementProviderFragment* fragment;
        {
            std::lock_guard lock(model_->mutex);
            fragment = root_->element(index);
        }
        IRawElementProviderSimple* element = nullptr;
        if (SUCCEEDED(fragment->QueryInterface(__uuidof(IRawElementProviderSimple),
                                               reinterpret_cast<void**>(&element)))) {
            use(element);
            element->Release();
        }
        fragment->Release();
    }

    void raise(std::size_t index, EVENTID event) {
        with_element(index, [event](IRawElementProviderSimple* element) {
            uia_core().raise_event(element, event);
        });
    }

    static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
        auto* self = static_cast<UiaBridge*>(::GetPropW(window, bridge_property));
        if (self == nullptr) {
            return ::DefWindowProcW(window, message, w, l);
        }
        // Every object request goes to UI Automation's core as it came: it answers its own with
        // the provider and those of MSAA clients (OBJID_CLIENT and the like) through its bridge
        // from the same provider.
        if (message == WM_GETOBJECT && uia_core().return_provider != nullptr) {
            return uia_core().return_provider(window, w, l, self->root_);
        }
        if (message == WM_ACTIVATE && LOWORD(w) != WA_INACTIVE) {
            self->activated();
        }
        return ::CallWindowProcW(self->previous_, window, message, w, l);
    }

    std::shared_ptr<Model> model_;
    Root* root_;
    HWND window_;
    WNDPROC previous_ = nullptr;
    std::chrono::steady_clock::time_point last_progress_{};
};

class NoScreenReader final : public ScreenReaderBridge {
  public:
    void update(const AccessibleTree&) override {}
    std::vector<ScreenReaderRequest> take_requests() override { return {}; }
};

}  // namespace

std::unique_ptr<ScreenReaderBridge> connect_screen_reader(void* native_window) {
    if (native_window == nullptr) {
        return std::make_unique<NoScreenReader>();
    }
    return std::make_unique<UiaBridge>(static_cast<HWND>(native_window));
}

void* screen_reader_root(void* native_window) {
    auto* bridge =
        static_cast<UiaBridge*>(::GetPropW(static_cast<HWND>(native_window), bridge_property));
    return bridge != nullptr ? bridge->root() : nullptr;
}

}  // namespace tembry::platform
