// What the mingw-w64 headers lack of UI Automation: the pattern interfaces of the controls the
// windows have and the identifiers of their properties, events and control types, with the values
// Windows documents. Its uiautomationcoreapi.h does not compile as C++ (a parameter is named
// `new`).
#pragma once

#include <ole2.h>
#include <oleauto.h>
#include <uiautomationcore.h>

namespace tembry::platform::uia {

// Identifiers that the mingw-w64 headers do not have, or have only in uiautomationcoreapi.h.
constexpr LONG root_object_id = -25;  // UiaRootObjectId
constexpr int append_runtime_id = 3;  // UiaAppendRuntimeId
constexpr PROPERTYID name_property = 30005;
constexpr PROPERTYID control_type_property = 30003;
constexpr PROPERTYID accelerator_key_property = 30006;
constexpr PROPERTYID has_keyboard_focus_property = 30008;
constexpr PROPERTYID is_keyboard_focusable_property = 30009;
constexpr PROPERTYID is_enabled_property = 30010;
constexpr PROPERTYID help_text_property = 30013;
constexpr PROPERTYID is_control_element_property = 30016;
constexpr PROPERTYID is_content_element_property = 30017;
constexpr PROPERTYID range_value_property = 30047;
constexpr PROPERTYID toggle_state_property = 30086;
constexpr PROPERTYID live_setting_property = 30135;
constexpr PATTERNID invoke_pattern = 10000;
constexpr PATTERNID range_value_pattern = 10003;
constexpr PATTERNID toggle_pattern = 10015;
constexpr CONTROLTYPEID button_type = 50000;
constexpr CONTROLTYPEID check_box_type = 50002;
constexpr CONTROLTYPEID progress_bar_type = 50012;
constexpr CONTROLTYPEID text_type = 50020;
constexpr CONTROLTYPEID window_type = 50032;
constexpr EVENTID structure_changed_event = 20002;
constexpr EVENTID focus_changed_event = 20005;
constexpr EVENTID live_region_changed_event = 20024;
constexpr int children_invalidated = 2;  // StructureChangeType_ChildrenInvalidated
constexpr int live_polite = 1;
constexpr int live_assertive = 2;
constexpr HRESULT element_not_enabled =
    static_cast<HRESULT>(0x80040200);  // UIA_E_ELEMENTNOTENABLED
constexpr HRESULT element_not_available =
    static_cast<HRESULT>(0x80040201);  // UIA_E_ELEMENTNOTAVAILABLE
constexpr HRESULT invalid_operation = static_cast<HRESULT>(0x80131509);  // UIA_E_INVALIDOPERATION

enum ToggleState { ToggleState_Off = 0, ToggleState_On = 1, ToggleState_Indeterminate = 2 };

}  // namespace tembry::platform::uia

// COM interfaces have no virtual destructor: their objects are destroyed by their own Release.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

struct IInvokeProvider : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke() = 0;
};
__CRT_UUID_DECL(IInvokeProvider, 0x54fcb24b, 0xe18e, 0x47a2, 0xb4, 0xd3, 0xec, 0xcb, 0xe7, 0x75,
                0x99, 0xa2)

struct IToggleProvider : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Toggle() = 0;
    virtual HRESULT STDMETHODCALLTYPE
    get_ToggleState(tembry::platform::uia::ToggleState* state) = 0;
};
__CRT_UUID_DECL(IToggleProvider, 0x56d00bd0, 0xc4f4, 0x433c, 0xa8, 0x36, 0x1a, 0x52, 0xa5, 0x7e,
                0x08, 0x92)

struct IRangeValueProvider : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetValue(double value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Value(double* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsReadOnly(BOOL* read_only) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Maximum(double* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Minimum(double* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_LargeChange(double* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_SmallChange(double* value) = 0;
};
__CRT_UUID_DECL(IRangeValueProvider, 0x36dc7aef, 0x33e6, 0x4691, 0xaf, 0xe1, 0x2b, 0xe7, 0x27, 0x4b,
                0x3d, 0x33)

#pragma GCC diagnostic pop
