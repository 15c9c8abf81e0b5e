// Generation-2 GUI base: the record, the dispatcher entry and the opcode routing.

#include "QNGUI_base.h"

#include <cstring>

namespace {

// The static_cast gives back the right pointer because the constructor stored this as a
// QNGUI_base. Dispatch is virtual, so a derived class can take over the routing.
intptr_t QN_CDECL GuiDispatcherEntry(QNGuiInstanceRecord* record, int32_t opcode, int32_t index,
                                     int32_t value, void* ptr, float opt) {
    return static_cast<QNGUI_base*>(record->object)->Dispatch(opcode, index, value, ptr, opt);
}

}  // namespace

QNGUI_base::QNGUI_base(QNHostCallback callback, void* host_handle) : m_host_callback(callback) {
    // Must come before the assignments below, which it would otherwise wipe; fields not set here
    // stay zero.
    std::memset(&m_record, 0, sizeof m_record);
    m_record.magic = QN_MAGIC_GUI;
    m_record.version = 1;
    m_record.dispatcher = &GuiDispatcherEntry;
    m_record.host_handle = host_handle;
    m_record.object = this;
}

QNGUI_base::~QNGUI_base() {}

// Only opcodes 1 and 10 can return nonzero; an unknown opcode runs no hook and returns 0.
intptr_t QNGUI_base::Dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
    const QNIndexValue pair = {index, value};
    switch (opcode) {
        case 0:
            // Only index 1 gives true; 0 and 2 both give false.
            GuiHook2(index == 1);
            return 0;
        case 1:
            // Runs before the delete, while the derived object is still whole and its override can
            // be reached.
            GuiHook3();
            // The object must come from new. Its record is a member and dies with it, so nothing
            // after this line may touch either.
            delete this;
            return 1;
        case 2:
            GuiHook4(index, ptr);
            return 0;
        case 3:
            GuiHook5(ptr, opt, pair);
            return 0;
        case 4:
            GuiHook6(ptr, opt, pair);
            return 0;
        case 5:
            GuiHook7(ptr, opt, pair);
            return 0;
        case 6:
            // Value goes first here: index 3 and value 7 arrive as GuiHook13(7, 3, ptr).
            GuiHook13(value, index, ptr);
            return 0;
        // The braces end request's scope before the next label; without them, later cases would
        // jump over its initialisation, which C++ rejects.
        case 7: {
            QNGuiIndexObject request = {index, this};
            GuiHook14(&request);
            return 0;
        }
        case 8:
            GuiHook8(ptr);
            return 0;
        case 9:
            GuiHook9(ptr);
            return 0;
        case 10:
            return GuiHook10() ? 1 : 0;
        case 11:
            GuiHook11(index);
            return 0;
        case 12:
            GuiHook12(index);
            return 0;
        default:
            return 0;
    }
}

void QNGUI_base::GuiHook2(bool) {}
void QNGUI_base::GuiHook3() {}
void QNGUI_base::GuiHook4(int32_t, void*) {}
void QNGUI_base::GuiHook5(void*, float, QNIndexValue) {}
void QNGUI_base::GuiHook6(void*, float, QNIndexValue) {}
void QNGUI_base::GuiHook7(void*, float, QNIndexValue) {}
void QNGUI_base::GuiHook8(void*) {}
void QNGUI_base::GuiHook9(void*) {}
bool QNGUI_base::GuiHook10() {
    return false;
}
void QNGUI_base::GuiHook11(int32_t) {}
void QNGUI_base::GuiHook12(int32_t) {}
void QNGUI_base::GuiHook13(int32_t, int32_t, void*) {}
void QNGUI_base::GuiHook14(QNGuiIndexObject*) {}
