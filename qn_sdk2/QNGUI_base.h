#pragma once
// Base of the optional GUI object of a generation-2 library. Created by makeModule for
// kind 2, deleted by itself on its opcode 1. Owns its QNGuiInstanceRecord. Called by the
// host on its GUI side, one call at a time; the hooks' meaning is the host's, so the base
// only routes opcodes and answers with defaults.

#include <cstdint>
#include <new>

#include "QNModule_base.h"

class QNGUI_base;

// The two-integer value handed to GuiHook5 to GuiHook7.
struct QNIndexValue {
    int32_t index;
    int32_t value;
};

// The record handed to GuiHook14: the request's index and the GUI object.
struct QNGuiIndexObject {
    int32_t index;
    QNGUI_base* object;
};

class QNGUI_base {
public:
    // Called by the library's GUI create function (makeModule, kind 2). callback is
    // stored, not used by the base.
    QNGUI_base(QNHostCallback callback, void* host_handle);
    QNGUI_base(const QNGUI_base&) = delete;
    QNGUI_base& operator=(const QNGUI_base&) = delete;

    // Slot 0. Run on opcode 1.
    virtual ~QNGUI_base();
    // Slot 1. Called by the GUI dispatcher entry for every host request; routes opcodes
    // 0 to 12 to the hooks below.
    virtual intptr_t Dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt);
    // Slots 2 to 14 in this order, each commented with the opcode that reaches it; all do
    // nothing by default.
    virtual void GuiHook2(bool index_is_one);         // opcode 0
    virtual void GuiHook3();                          // opcode 1, before the object deletes itself
    virtual void GuiHook4(int32_t index, void* ptr);  // opcode 2
    virtual void GuiHook5(void* ptr, float opt, QNIndexValue pair);   // opcode 3
    virtual void GuiHook6(void* ptr, float opt, QNIndexValue pair);   // opcode 4
    virtual void GuiHook7(void* ptr, float opt, QNIndexValue pair);   // opcode 5
    virtual void GuiHook8(void* ptr);                                 // opcode 8
    virtual void GuiHook9(void* ptr);                                 // opcode 9
    virtual bool GuiHook10();                                         // opcode 10; false by default
    virtual void GuiHook11(int32_t index);                            // opcode 11
    virtual void GuiHook12(int32_t index);                            // opcode 12
    virtual void GuiHook13(int32_t value, int32_t index, void* ptr);  // opcode 6
    virtual void GuiHook14(QNGuiIndexObject* request);  // opcode 7; request lives for the call

    // The record makeModule hands to the host.
    QNGuiInstanceRecord* Record() { return &m_record; }

protected:
    QNHostCallback m_host_callback;
    QNGuiInstanceRecord m_record;
};

// Create function for QNModuleDescription::create_gui: G has a (callback, host_handle)
// constructor.
template <class G>
QNGUI_base* QNCreateGui(QNHostCallback callback, void* host_handle) {
    return new (std::nothrow) G(callback, host_handle);
}
