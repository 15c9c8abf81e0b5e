// Generation-2 module base: the exports, the record entries, opcode and event routing,
// pin creation and process-routine switching.

#include "QNModule_base.h"

#include <cstdarg>
#include <cstring>

#include "QNCheck.h"
#include "QNGUI_base.h"
#include "QNPin.h"

#if defined(_WIN32)
#include <windows.h>
#endif

// Puts a plain C boundary around a C++ module object. makeModule has the library's own create
// function build the instance and returns the record inside it, and the host then works through
// the function pointers in that record. Requests enter by DispatcherEntry and events by
// EventEntry; both recover the object and forward to a virtual method. Open must run before pins
// are used, since it asks the host for its pin count and matches the module's descriptions to host
// indexes. Process routines are called straight from the record, so SetSubProcess keeps that
// pointer equal to the instance's own copy.
#define QN_MODULE_CHECK(condition) QN_CHECK(condition, "qn_sdk2/QNModule_base")

namespace {

// Shared by every instance of the library; overwritten at each MD_DEBUG_INFO.
QNDebugInfo g_debug_info;

// The routine of a fresh instance: nothing to compute.
void QN_CDECL EmptyRoutine(void*, int32_t, int32_t) {}

// Receives the record, unlike EventEntry, which receives the object directly. The constructor
// stored a QNModule_base pointer as void*, so the cast back must name that same type; casting to a
// derived class could give a wrong address under multiple inheritance.
intptr_t QN_CDECL DispatcherEntry(QNInstanceRecord* record, int32_t opcode, int32_t index,
                                  int32_t value, void* ptr, float opt) {
    return static_cast<QNModule_base*>(record->object)->Dispatch(opcode, index, value, ptr, opt);
}

void QN_CDECL EventEntry(void* object, QNEvent* event) {
    static_cast<QNModule_base*>(object)->HandleEvent(event);
}

// True unless a pin is GUI traffic only. Flags 0 pass, 0x400 alone fails, and 0x8400 passes
// because IO_UI_AND_DSP brings the pin back to the DSP side. Open uses this to decide which
// descriptions consume a host index.
bool IsDspPin(const QNPinProperties& p) {
    return (p.flags & IO_UI_COMMUNICATION) == 0 || (p.flags & IO_UI_AND_DSP) != 0;
}

#if QN_SDK2_CHECKS
// How far past the first missing description a gap is looked for.
constexpr int32_t kGapWindow = 16;

// The module's own name for check reports.
const char* ModuleId() {
    return qn_module_description.id ? qn_module_description.id : "?";
}

const char* DatatypeName(int32_t datatype) {
    switch (datatype) {
        case DT_CHOICE:
            return "DT_CHOICE";
        case DT_BYTE:
            return "DT_BYTE";
        case DT_FSAMPLE:
            return "DT_FSAMPLE";
        case DT_FLOAT32:
            return "DT_FLOAT32";
        case DT_INT32:
            return "DT_INT32";
        default:
            return "another datatype";
    }
}

const char* MemberName(qn_sdk2_detail::MemberKind kind) {
    switch (kind) {
        case qn_sdk2_detail::kMemberSampleBuffer:
            return "float*";
        case qn_sdk2_detail::kMemberFloat:
            return "float";
        case qn_sdk2_detail::kMemberInt32:
            return "a 32-bit integer";
        case qn_sdk2_detail::kMemberInt16:
            return "a 16-bit integer";
        case qn_sdk2_detail::kMemberInt8:
            return "an 8-bit integer";
        default:
            return "of another type";
    }
}
#endif

}  // namespace

#if QN_SDK2_CHECKS
// Does not return. Text beyond 511 characters is cut by vsnprintf, and the stream is flushed
// before abort because abort need not flush it.
void QNCheckFailedFormat(const char* place, const char* condition, const char* format, ...) {
    char message[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    std::fprintf(stderr, "%s: check failed: %s (%s)\n", place, condition, message);
    std::fflush(stderr);
    std::abort();
}
#endif

namespace qn_sdk2_detail {

// Compares the exact kind of storage, not just its size: DT_FLOAT32 on an int32_t member is
// refused although both take four bytes. Signedness is ignored, as memberKind looks at integral
// types by width, so uint16_t fits DT_CHOICE and bool fits DT_BYTE.
void CheckPinMember(int32_t datatype, MemberKind member, const char* pin_name) {
#if QN_SDK2_CHECKS
    MemberKind needed;
    switch (datatype) {
        case DT_FSAMPLE:
            needed = kMemberSampleBuffer;
            break;
        case DT_FLOAT32:
            needed = kMemberFloat;
            break;
        case DT_INT32:
            needed = kMemberInt32;
            break;
        case DT_CHOICE:
            needed = kMemberInt16;
            break;
        case DT_BYTE:
            needed = kMemberInt8;
            break;
        default:
            return;  // the framework keeps nothing for other datatypes
    }
    if (member != needed)
        QNCheckFailedFormat("qn_sdk2/QNModule_base", "the pin's member fits its datatype",
                            "module \"%s\": pin \"%s\" is %s but its member is %s; a %s pin "
                            "needs a member that is %s",
                            ModuleId(), pin_name ? pin_name : "", DatatypeName(datatype),
                            MemberName(member), DatatypeName(datatype), MemberName(needed));
#else
    (void)datatype;
    (void)member;
    (void)pin_name;
#endif
}

}  // namespace qn_sdk2_detail

#if defined(_WIN32)
HINSTANCE g_qn_module_handle = nullptr;

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD, LPVOID) {
    g_qn_module_handle = instance;
    return TRUE;
}
#endif

extern "C" QN_SDK2_EXPORT int32_t QN_CDECL getModuleProperties(int32_t index,
                                                               QNModuleProperties* properties) {
#if QN_SDK2_VERSION == 2230
    properties->sdk_version = 2230;  // this version writes it before looking at the index
    if (index != 0) return 0;
#else
    if (index != 0) return 0;
    properties->sdk_version = QN_SDK2_VERSION;
#endif
    properties->name = qn_module_description.name;
    properties->id = qn_module_description.id;
    properties->about = qn_module_description.about;
    return 1;
}

// The pointer returned is the embedded record, not the object, so the host must not delete it; the
// instance ends through its dispatcher. A create function that returns null is passed on as null.
extern "C" QN_SDK2_EXPORT void* QN_CDECL makeModule(int32_t index, int32_t kind,
                                                    QNHostCallback callback, void* host_handle) {
    if (index != 0) return nullptr;
    if (kind == 1) {
        QNModule_base* module = qn_module_description.create(callback, host_handle);
        return module != nullptr ? module->Record() : nullptr;
    }
    if (kind == 2 && qn_module_description.create_gui != nullptr) {
        QNGUI_base* gui = qn_module_description.create_gui(callback, host_handle);
        return gui != nullptr ? gui->Record() : nullptr;
    }
    return nullptr;
}

QNModule_base::QNModule_base(QNHostCallback callback, void* host_handle)
    : m_host_callback(callback),
      m_sample_rate(44100.0f),
      m_block_size(1024),
      m_pins(nullptr),
      m_process_routine(&EmptyRoutine),
      m_pin_count(0) {
    // Clears the reserved fields as well, so the host reads zeros there.
    std::memset(&m_record, 0, sizeof m_record);
    m_record.magic = QN_MAGIC_DSP;
    m_record.version = 1;
    m_record.host_handle = host_handle;
    m_record.object = this;
    m_record.dispatcher = &DispatcherEntry;
    m_record.event_handler = &EventEntry;
    // Published from the member rather than set separately: SetSubProcess compares against
    // m_process_routine alone and relies on both copies agreeing from the start. Until a module
    // picks a routine, a process call does nothing.
    m_record.sub_process = m_process_routine;
}

QNModule_base::~QNModule_base() {
    delete[] m_pins;
}

void QNModule_base::OnPinStatusChange(QNPin*) {}

void QNModule_base::HandleEvent(QNEvent* e) {
    QN_MODULE_CHECK(e->time_stamp == SampleClock());
    switch (e->event_type) {
        case ET_PIN_STATUS: {
#if !QN_SDK2_CHECKS
            if (m_pins == nullptr) return;  // before MD_OPEN there is no pin to tell
#endif
            // A target outside the array, or a pin Open left empty, is a host error.
            if (m_pins != nullptr && (e->target < 0 || e->target >= m_pin_count)) return;
            // The range was tested at the full width of intptr_t before this narrowing. On a
            // 64-bit host a target of 0x100000000 would otherwise turn into pin 0.
            QNPin* pin = GetPin(static_cast<int32_t>(e->target));
            // Pins that Open found no description for exist in the array but were never given
            // Init, so a status for them is dropped.
            if (pin->IsInitialised()) pin->SetStatus(e->int_value);
            return;
        }
        case ET_DATA:
            OnDataEvent(e->time_stamp, e->int_value, e->short_value);
            return;
        case ET_CALL:
            QN_MODULE_CHECK(e->target != 0);
            if (e->target == 0) return;  // no routine to run
            // The routine gets the same object pointer that the host passes to sub_process, so a
            // module can cast it the same way in both.
            reinterpret_cast<QNCallRoutine>(e->target)(m_record.object);
            return;
        default:
            return;
    }
}

intptr_t QNModule_base::Dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr,
                                 float opt) {
    switch (opcode) {
        case MD_OPEN:
            Open();
            return 0;
        case MD_CLOSE:
            // Close runs while the derived object is still whole, so its override can use its
            // members and the host. After the delete, the record the host holds is gone too, and
            // nothing here may touch a member; the return value is a constant for that reason.
            Close();
            delete this;
            return 1;
        case MD_SAMPLE_RATE:
            SetSampleRate(opt);
            return 0;
        case MD_BLOCK_SIZE:
            SetBlockSize(value);
            return 0;
        case MD_GET_PIN_PROPERTIES: {
            const bool exists = GetPinProperties(index, static_cast<QNPinProperties*>(ptr));
            // An IO_PATCH_STORE pin must be private, an output, or GUI traffic. The condition
            // is reported as written, so it stays on one line.
            // clang-format off
            QN_MODULE_CHECK((((QNPinProperties*)ptr)->flags & IO_PATCH_STORE) == 0 || (((QNPinProperties*)ptr)->flags & IO_PRIVATE) != 0 || ((QNPinProperties*)ptr)->direction == DR_OUT || ( ( (QNPinProperties*)ptr)->flags & IO_UI_COMMUNICATION) != 0);
            // clang-format on
            return exists ? 1 : 0;
        }
        case 7:
        case 10:
            QN_MODULE_CHECK(false);  // never sent by a correct host
            return 0;
        case MD_RESET:
            OnReset();
            if (index > 0) OnResetCount(index);
            return 0;
        case MD_MESSAGE:
            // The argument order changes here: OnMessage takes value first and index second.
            OnMessage(value, index, ptr);
            return 0;
        case MD_DEBUG_INFO:
            g_debug_info.version = 1;
            g_debug_info.routine_size = static_cast<int32_t>(sizeof m_process_routine);
            // Points into this instance, so the address is valid only until MD_CLOSE, and a
            // request to another instance replaces it in the shared record.
            g_debug_info.routine_address = &m_process_routine;
            g_debug_info.reserved = 0;
            return reinterpret_cast<intptr_t>(&g_debug_info);
        default:
            return 0;
    }
}

void QNModule_base::Open() {
    // A repeated MD_OPEN builds the pins anew; the old ones go first.
    delete[] m_pins;
    // Pointer and count are cleared before the host is called, so GetPin and PinCount cannot reach
    // the freed array in the meantime.
    m_pins = nullptr;
    m_pin_count = 0;

    const intptr_t reported = CallHost(HC_PIN_COUNT);
    // A null callback yields 0 and a negative answer is treated alike: the module then has no
    // pins.
    const int32_t count = reported > 0 ? static_cast<int32_t>(reported) : 0;
    if (count > 0) {
        m_pins = new (std::nothrow) QNPin[count];
        // If the allocation fails the count falls to 0, keeping m_pin_count equal to the real
        // array length.
        m_pin_count = m_pins != nullptr ? count : 0;
    }

    // Host indexes count DSP pins only; GUI-only descriptions are skipped.
    QNPinProperties p;
    // n walks the descriptions and i the host pins. With descriptions DSP, GUI-only, DSP,
    // description 2 becomes host pin 1.
    int32_t n = 0;
    int32_t i = 0;
    for (;; ++n) {
        std::memset(&p, 0, sizeof p);
        const bool described = GetPinProperties(n, &p);
#if QN_SDK2_CHECKS
        // A description after a missing one would never become a pin.
        for (int32_t k = n + 1; !described && k <= n + kGapWindow; ++k) {
            // A separate record, so that looking ahead leaves p as it was. If index 3 is the first
            // one missing, indexes 4 to 19 are tried.
            QNPinProperties later;
            std::memset(&later, 0, sizeof later);
            if (GetPinProperties(k, &later))
                QNCheckFailedFormat("qn_sdk2/QNModule_base", "no pin description after a gap",
                                    "module \"%s\": GetPinProperties describes index %d but not "
                                    "index %d, so pins from %d on are never built; describe "
                                    "every index from 0 to the last pin",
                                    ModuleId(), static_cast<int>(k), static_cast<int>(n),
                                    static_cast<int>(n));
        }
#endif
        // Stops at whichever ends first. Descriptions beyond the host's count get no pin, which is
        // why a module should test PinCount() for later pins.
        if (!described || i >= m_pin_count) break;
        if (IsDspPin(p)) {
            m_pins[i].Init(p.variable_address, this, i, p.datatype);
            ++i;
        }
    }

    // The description before the stop may repeat to fill the remaining pins, each with
    // storage of its own.
    std::memset(&p, 0, sizeof p);
    // p must be read again because the loop left it holding description n, not the one before. Say
    // the host has 5 pins and descriptions 0 to 2 are all DSP, the last with IO_REPEAT_LAST: the
    // loop stops with n and i at 3, and pins 3 and 4 take the datatype of description 2. When n is
    // 0 the index is -1; an override must return false for it, and the zeroed flags then prevent
    // any repeat.
    GetPinProperties(n - 1, &p);
    if (IsDspPin(p) && (p.flags & IO_REPEAT_LAST) != 0) {
        for (; i < m_pin_count; ++i) m_pins[i].Init(nullptr, this, i, p.datatype);
    }
}

void QNModule_base::Close() {}
void QNModule_base::ReservedHook(int32_t, int32_t) {}
void QNModule_base::SetSampleRate(float rate) {
    m_sample_rate = rate;
}
void QNModule_base::SetBlockSize(int32_t size) {
    m_block_size = size;
}
float QNModule_base::SampleRate() {
    return m_sample_rate;
}
int32_t QNModule_base::BlockSize() {
    return m_block_size;
}
// A module that does not override this has no descriptions, so Open initialises no pin even if the
// host reports some.
bool QNModule_base::GetPinProperties(int32_t, QNPinProperties*) {
    return false;
}
bool QNModule_base::ReservedQueryA(int32_t) {
    return false;
}
bool QNModule_base::ReservedQueryB(int32_t) {
    return false;
}
void QNModule_base::OnReset() {}
void QNModule_base::OnResetCount(int32_t) {}
void QNModule_base::OnDataEvent(int32_t, int32_t, int16_t) {}
void QNModule_base::OnMessage(int32_t, int32_t, void*) {}

intptr_t QNModule_base::CallHost(int32_t opcode, int32_t index, int32_t value, void* ptr,
                                 float opt) {
    // Every host request passes here, so a module without a callback sees a clock of 0 and no
    // pins.
    if (m_host_callback == nullptr) return 0;
    return m_host_callback(&m_record, opcode, index, value, ptr, opt);
}

int32_t QNModule_base::SampleClock() {
    return static_cast<int32_t>(CallHost(HC_SAMPLE_CLOCK));
}

QNPin* QNModule_base::GetPin(int32_t index) {
#if QN_SDK2_CHECKS
    if (m_pins == nullptr)
        QNCheckFailedFormat("qn_sdk2/QNModule_base", "m_pins != 0",
                            "module \"%s\": GetPin(%d) before the pins exist; an Open() "
                            "override calls QNModule_base::Open() first, and the host must "
                            "report its pins",
                            ModuleId(), static_cast<int>(index));
    if (index < 0 || index >= m_pin_count)
        QNCheckFailedFormat("qn_sdk2/QNModule_base", "index >= 0 && index < m_pin_count",
                            "module \"%s\": GetPin(%d) outside the %d pins the host has; test "
                            "PinCount() before using a pin a host may lack",
                            ModuleId(), static_cast<int>(index), static_cast<int>(m_pin_count));
#endif
    // Outside checking builds a bad index comes back as null, so callers must test the result
    // unless they have already compared the index with PinCount().
    if (m_pins == nullptr || index < 0 || index >= m_pin_count) return nullptr;
    return &m_pins[index];
}

void QNModule_base::SetSubProcess(QNSubProcess routine) {
    // Setting the current routine again is free of host traffic, so a module may call this on each
    // status change without tracking its mode.
    if (routine == m_process_routine) return;
    m_process_routine = routine;
    // Must precede the notification: a host that reads the record inside its callback then finds
    // the new routine.
    m_record.sub_process = routine;
    CallHost(HC_PROCESS_CHANGED);
}
