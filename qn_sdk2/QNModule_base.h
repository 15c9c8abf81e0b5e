#pragma once
// Generation-2 module interface and module base.
//
// The first half (records, codes, entry-point types) is everything that crosses the
// library boundary; hosts include this header without linking the framework and without
// the variant defines. The second half is QNModule_base, the class every DSP module
// derives from. Threads: the host calls one instance from one thread (its audio thread)
// at a time; nothing here locks or starts threads.

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

// Every rounding the modules fix is a 32-bit or 64-bit one; x87 arithmetic keeps extended
// precision and changes results, so a 32-bit x86 build must do its arithmetic in SSE2.
#if defined(__GNUC__) && defined(__i386__) && !defined(__SSE2_MATH__)
#error "32-bit x86 builds need SSE2 arithmetic (-msse2 -mfpmath=sse)"
#endif

// The default C convention of the host platform, used by the exports and by every
// function field of the records.
#if defined(_WIN32)
#define QN_CDECL __cdecl
#define QN_SDK2_EXPORT
#else
#define QN_CDECL
#define QN_SDK2_EXPORT __attribute__((visibility("default")))
#endif

// ---------------------------------------------------------------------------------------
// Codes

// Dispatcher opcodes, host to DSP instance.
enum : int32_t {
    MD_OPEN = 0,
    MD_CLOSE = 1,
    MD_SAMPLE_RATE = 2,
    MD_BLOCK_SIZE = 3,
    MD_GET_PIN_PROPERTIES = 6,
    MD_RESET = 8,
    MD_MESSAGE = 12,
    MD_DEBUG_INFO = 13,
};

// Host-callback opcodes, module to host.
enum : int32_t {
    HC_PIN_STATUS = 0,
    HC_SAMPLE_CLOCK = 3,
    HC_PIN_BUFFER = 7,
    HC_BLOCK_START_CLOCK = 8,
    HC_IDLE = 10,
    HC_PIN_COUNT = 14,
    HC_PROCESS_CHANGED = 22,
};

// Pin directions.
enum : int32_t { DR_IN = 0, DR_OUT = 1, DR_CONTROL = 3 };

// Pin datatypes; the comment gives what a pin without variable keeps itself.
enum : int32_t {
    DT_CHOICE = 0,   // 16-bit item
    DT_BYTE = 4,     // 8-bit
    DT_FSAMPLE = 5,  // address of the current buffer of 32-bit floats
    DT_FLOAT32 = 6,  // 32-bit float
    DT_INT32 = 8,    // 32-bit integer
};

// Pin flags.
enum : int32_t {
    IO_REPEAT_LAST = 0x8,
    IO_PRIVATE = 0x100,
    IO_FLAG_0200 = 0x200,
    IO_UI_COMMUNICATION = 0x400,
    IO_UI_AND_DSP = 0x8000,
    IO_PATCH_STORE = 0x10000,
};

// Pin status.
enum : int32_t { ST_STATIC = 0, ST_CHANGE_ONCE = 1, ST_STREAMING = 2 };

// Event types; every other type is ignored.
enum : int32_t { ET_PIN_STATUS = 0, ET_DATA = 2, ET_CALL = 21 };

// Record tags: the multi-character constants 'QNP{' and 'QNPM'.
constexpr int32_t QN_MAGIC_DSP = 0x514E507B;
constexpr int32_t QN_MAGIC_GUI = 0x514E504D;

// ---------------------------------------------------------------------------------------
// Records and entry points

struct QNInstanceRecord;
struct QNGuiInstanceRecord;
struct QNEvent;

// The host's callback, handed to makeModule. Called by the module (through
// QNModule_base::CallHost) on the audio thread, with its own record first.
typedef intptr_t(QN_CDECL* QNHostCallback)(QNInstanceRecord* record, int32_t opcode, int32_t index,
                                           int32_t value, void* ptr, float opt);
// Entry for host requests to a DSP instance: called by the host, with the record itself.
typedef intptr_t(QN_CDECL* QNDispatcher)(QNInstanceRecord* record, int32_t opcode, int32_t index,
                                         int32_t value, void* ptr, float opt);
// The current process routine: called by the host with the record's object.
typedef void(QN_CDECL* QNSubProcess)(void* object, int32_t start, int32_t count);
// Entry for events: called by the host with the record's object.
typedef void(QN_CDECL* QNEventHandler)(void* object, QNEvent* event);
// Entry for host requests to a GUI instance.
typedef intptr_t(QN_CDECL* QNGuiDispatcher)(QNGuiInstanceRecord* record, int32_t opcode,
                                            int32_t index, int32_t value, void* ptr, float opt);
// The routine an ET_CALL event names; run with the instance's object.
typedef void(QN_CDECL* QNCallRoutine)(void* object);

// Filled by getModuleProperties; the host owns the record, the texts are static.
struct QNModuleProperties {
    const char* name;
    const char* id;
    const char* about;
    int32_t reserved1;  // never written by a module
    int32_t reserved2;  // never written by a module
    int32_t sdk_version;
};

// Lives inside the DSP instance at a fixed address from makeModule to MD_CLOSE.
// sub_process changes with the module's mode; every other field is fixed at construction.
struct QNInstanceRecord {
    int32_t magic;      // QN_MAGIC_DSP
    int32_t version;    // 1
    void* host_handle;  // fourth argument of makeModule
    void* object;       // the instance; first argument of sub_process and event_handler
    int32_t reserved0;
    QNDispatcher dispatcher;
    QNSubProcess sub_process;
    QNEventHandler event_handler;
    int32_t reserved[4];
};

// Lives inside the GUI instance from makeModule (kind 2) to its opcode 1.
struct QNGuiInstanceRecord {
    int32_t magic;    // QN_MAGIC_GUI
    int32_t version;  // 1
    QNGuiDispatcher dispatcher;
    void* host_handle;
    void* object;
    int32_t reserved[5];
};

// Built and owned by the host, valid while event_handler runs.
struct QNEvent {
    int32_t time_stamp;   // sample clock at which the event takes effect
    int32_t event_type;   // ET_*
    int32_t int_value;    // ET_PIN_STATUS: new status; ET_DATA: first data word
    int16_t short_value;  // ET_DATA: second data word
    intptr_t target;      // ET_PIN_STATUS: pin index; ET_CALL: a QNCallRoutine
};

// One pin description; the module zeroes it and fills it in GetPinProperties.
struct QNPinProperties {
    void* variable_address;  // module member holding the value (DT_FSAMPLE: the buffer pointer)
    int32_t direction;       // DR_*
    int32_t datatype;        // DT_*
    const char* name;
    const char* default_value;
    const char* datatype_extra;  // DT_CHOICE: item list; DT_FSAMPLE: optional range text
    int32_t flags;               // IO_*
    int32_t reserved;
};

// One record per library, overwritten at every MD_DEBUG_INFO.
struct QNDebugInfo {
    int32_t version;        // 1
    int32_t routine_size;   // bytes of the instance's stored process-routine reference
    void* routine_address;  // where that reference lives inside the instance
    int32_t reserved;       // 0
};

// The two exports, resolved by name by the host.
typedef int32_t(QN_CDECL* QNGetModulePropertiesFn)(int32_t index, QNModuleProperties* properties);
typedef void*(QN_CDECL* QNMakeModuleFn)(int32_t index, int32_t kind, QNHostCallback callback,
                                        void* host_handle);

#define QN_SDK2_OFFSET(record, field, at32, at64)                                    \
    static_assert(offsetof(record, field) == (sizeof(void*) == 4 ? (at32) : (at64)), \
                  #record "::" #field " offset")
#define QN_SDK2_SIZE(record, size32, size64) \
    static_assert(sizeof(record) == (sizeof(void*) == 4 ? (size32) : (size64)), #record " size")

static_assert(sizeof(void*) == 4 || sizeof(void*) == 8, "32-bit or 64-bit pointers");
QN_SDK2_SIZE(QNModuleProperties, 24, 40);
QN_SDK2_OFFSET(QNModuleProperties, name, 0, 0);
QN_SDK2_OFFSET(QNModuleProperties, id, 4, 8);
QN_SDK2_OFFSET(QNModuleProperties, about, 8, 16);
QN_SDK2_OFFSET(QNModuleProperties, reserved1, 12, 24);
QN_SDK2_OFFSET(QNModuleProperties, reserved2, 16, 28);
QN_SDK2_OFFSET(QNModuleProperties, sdk_version, 20, 32);

QN_SDK2_SIZE(QNInstanceRecord, 48, 72);
QN_SDK2_OFFSET(QNInstanceRecord, magic, 0, 0);
QN_SDK2_OFFSET(QNInstanceRecord, version, 4, 4);
QN_SDK2_OFFSET(QNInstanceRecord, host_handle, 8, 8);
QN_SDK2_OFFSET(QNInstanceRecord, object, 12, 16);
QN_SDK2_OFFSET(QNInstanceRecord, reserved0, 16, 24);
QN_SDK2_OFFSET(QNInstanceRecord, dispatcher, 20, 32);
QN_SDK2_OFFSET(QNInstanceRecord, sub_process, 24, 40);
QN_SDK2_OFFSET(QNInstanceRecord, event_handler, 28, 48);
QN_SDK2_OFFSET(QNInstanceRecord, reserved, 32, 56);

QN_SDK2_SIZE(QNGuiInstanceRecord, 40, 56);
QN_SDK2_OFFSET(QNGuiInstanceRecord, magic, 0, 0);
QN_SDK2_OFFSET(QNGuiInstanceRecord, version, 4, 4);
QN_SDK2_OFFSET(QNGuiInstanceRecord, dispatcher, 8, 8);
QN_SDK2_OFFSET(QNGuiInstanceRecord, host_handle, 12, 16);
QN_SDK2_OFFSET(QNGuiInstanceRecord, object, 16, 24);
QN_SDK2_OFFSET(QNGuiInstanceRecord, reserved, 20, 32);

QN_SDK2_SIZE(QNEvent, 20, 24);
QN_SDK2_OFFSET(QNEvent, time_stamp, 0, 0);
QN_SDK2_OFFSET(QNEvent, event_type, 4, 4);
QN_SDK2_OFFSET(QNEvent, int_value, 8, 8);
QN_SDK2_OFFSET(QNEvent, short_value, 12, 12);
QN_SDK2_OFFSET(QNEvent, target, 16, 16);

QN_SDK2_SIZE(QNPinProperties, 32, 48);
QN_SDK2_OFFSET(QNPinProperties, variable_address, 0, 0);
QN_SDK2_OFFSET(QNPinProperties, direction, 4, 8);
QN_SDK2_OFFSET(QNPinProperties, datatype, 8, 12);
QN_SDK2_OFFSET(QNPinProperties, name, 12, 16);
QN_SDK2_OFFSET(QNPinProperties, default_value, 16, 24);
QN_SDK2_OFFSET(QNPinProperties, datatype_extra, 20, 32);
QN_SDK2_OFFSET(QNPinProperties, flags, 24, 40);
QN_SDK2_OFFSET(QNPinProperties, reserved, 28, 44);

QN_SDK2_SIZE(QNDebugInfo, 16, 24);
QN_SDK2_OFFSET(QNDebugInfo, version, 0, 0);
QN_SDK2_OFFSET(QNDebugInfo, routine_size, 4, 4);
QN_SDK2_OFFSET(QNDebugInfo, routine_address, 8, 8);
QN_SDK2_OFFSET(QNDebugInfo, reserved, 12, 16);

#undef QN_SDK2_OFFSET
#undef QN_SDK2_SIZE

extern "C" {
// Called by the host with index 0 for the module's texts and framework version.
// Returns 1, or 0 for any other index (2230 writes sdk_version even then; 2240 does not).
QN_SDK2_EXPORT int32_t QN_CDECL getModuleProperties(int32_t index, QNModuleProperties* properties);
// Called by the host to create an instance: kind 1 DSP (returns its QNInstanceRecord*),
// kind 2 GUI where the library has one (returns its QNGuiInstanceRecord*); otherwise null.
// The instance belongs to itself and dies on MD_CLOSE (GUI: opcode 1).
QN_SDK2_EXPORT void* QN_CDECL makeModule(int32_t index, int32_t kind, QNHostCallback callback,
                                         void* host_handle);
}

// ---------------------------------------------------------------------------------------
// Module base

class QNPin;
class QNModule_base;
class QNGUI_base;

// What a module library tells the framework's exports. Each library defines exactly one,
// named qn_module_description, in its module source:
//
//   const QNModuleDescription qn_module_description = {
//       "name", "id", kAboutText, QNCreateModule<Module>, nullptr /* or QNCreateGui<GuiModule> */};
struct QNModuleDescription {
    const char* name;   // static text
    const char* id;     // static text
    const char* about;  // static text
    // Called by makeModule for kind 1; returns a new instance or null.
    QNModule_base* (*create)(QNHostCallback callback, void* host_handle);
    // Called by makeModule for kind 2; null when the library has no GUI object.
    QNGUI_base* (*create_gui)(QNHostCallback callback, void* host_handle);
};
extern const QNModuleDescription qn_module_description;

// Create function for QNModuleDescription::create: M has a (callback, host_handle) constructor.
template <class M>
QNModule_base* QNCreateModule(QNHostCallback callback, void* host_handle) {
    return new (std::nothrow) M(callback, host_handle);
}

namespace qn_sdk2_detail {

// What a module member can hold, for the check that its pin's datatype fits it.
enum MemberKind : int32_t {
    kMemberSampleBuffer,  // float*
    kMemberFloat,         // float
    kMemberInt32,         // 32-bit integer
    kMemberInt16,         // 16-bit integer
    kMemberInt8,          // 8-bit integer or bool
    kMemberOther,
};
template <class T>
constexpr MemberKind memberKind() {
    if constexpr (std::is_same_v<T, float*>)
        return kMemberSampleBuffer;
    else if constexpr (std::is_same_v<T, float>)
        return kMemberFloat;
    else if constexpr (std::is_integral_v<T> && sizeof(T) == 4)
        return kMemberInt32;
    else if constexpr (std::is_integral_v<T> && sizeof(T) == 2)
        return kMemberInt16;
    else if constexpr (std::is_integral_v<T> && sizeof(T) == 1)
        return kMemberInt8;
    else
        return kMemberOther;
}

// Builds with checks: stops when a pin's datatype does not fit its member (the host
// writes the datatype's width there). Called by DescribePin.
void CheckPinMember(int32_t datatype, MemberKind member, const char* pin_name);

template <class R>
struct RoutineOwner;
template <class M>
struct RoutineOwner<void (M::*)(int32_t, int32_t)> {
    using type = M;
};
}  // namespace qn_sdk2_detail

// The C entry the host calls for the member routine R of a module class: it is the routine
// itself, reached with the record's object, so nothing of the framework runs in between.
template <auto R>
void QN_CDECL QNProcessEntry(void* object, int32_t start, int32_t count) {
    using M = typename qn_sdk2_detail::RoutineOwner<decltype(R)>::type;
    (static_cast<M*>(static_cast<QNModule_base*>(object))->*R)(start, count);
}

// Base of every DSP module. Created by makeModule (kind 1), destroyed by itself on
// MD_CLOSE. Owns its QNInstanceRecord and its pin array. Every operation runs on the
// host's audio thread, called by the framework's entries unless noted.
class QNModule_base {
public:
    // Called by the module's create function (makeModule). callback may be null: then
    // every host call yields 0.
    QNModule_base(QNHostCallback callback, void* host_handle);
    QNModule_base(const QNModule_base&) = delete;
    QNModule_base& operator=(const QNModule_base&) = delete;

    // Virtual operations in their fixed slot order.

    // Slot 0. Run on MD_CLOSE (after Close); frees the pins.
    virtual ~QNModule_base();
    // Slot 1. Called by the pin's SetStatus when the host sent a new status for it; the
    // pin's m_status holds that status during the call.
    virtual void OnPinStatusChange(QNPin* pin);
    // Slot 2. Called by the event entry for each event the host hands over, between
    // process calls, at the sample clock equal to the event's time stamp.
    virtual void HandleEvent(QNEvent* e);
    // Slot 3. Called by the dispatcher entry for each host request.
    virtual intptr_t Dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt);
    // Slot 4. MD_OPEN: builds the pins. Overrides call it first, then choose a routine.
    virtual void Open();
    // Slot 5. MD_CLOSE, just before the instance deletes itself.
    virtual void Close();
    // Slot 6. Reached by nothing.
    virtual void ReservedHook(int32_t a, int32_t b);
    // Slot 7. MD_SAMPLE_RATE.
    virtual void SetSampleRate(float rate);
    // Slot 8. MD_BLOCK_SIZE.
    virtual void SetBlockSize(int32_t size);
    // Slot 9. 44100.0 until MD_SAMPLE_RATE arrives.
    virtual float SampleRate();
    // Slot 10. 1024 until MD_BLOCK_SIZE arrives.
    virtual int32_t BlockSize();
    // Slot 11. MD_GET_PIN_PROPERTIES and Open: fill the zeroed record for description
    // index and return true, or return false when there is none (also for index < 0).
    virtual bool GetPinProperties(int32_t index, QNPinProperties* properties);
    // Slots 12 and 13. Reached by nothing.
    virtual bool ReservedQueryA(int32_t a);
    virtual bool ReservedQueryB(int32_t a);
    // Slot 14. MD_RESET.
    virtual void OnReset();
    // Slot 15. MD_RESET with index > 0, after OnReset.
    virtual void OnResetCount(int32_t count);
    // Slot 16. ET_DATA events.
    virtual void OnDataEvent(int32_t time_stamp, int32_t value, int16_t extra);
    // Slot 17. MD_MESSAGE; data belongs to the host and is valid during the call.
    virtual void OnMessage(int32_t value, int32_t index, void* data);

    // Called by the module (and its pins): passes the request to the host with this
    // instance's record; 0 without a callback.
    intptr_t CallHost(int32_t opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr,
                      float opt = 0.0f);
    // The host's sample clock: the first sample not yet processed.
    int32_t SampleClock();
    // The pin at host index; only after MD_OPEN (checks "m_pins != 0"). Null for an index
    // outside the pins the host has; builds with checks stop there instead.
    QNPin* GetPin(int32_t index);
    // Number of pins in the array (0 before MD_OPEN or when the host has none).
    int32_t PinCount() const { return m_pin_count; }
    // The record makeModule hands to the host.
    QNInstanceRecord* Record() { return &m_record; }

protected:
    // For GetPinProperties overrides: fills the record the framework zeroed. Texts are
    // static in the library; variable is the module member that holds the pin's value.
    static void DescribePin(QNPinProperties* p, void* variable, int32_t direction, int32_t datatype,
                            const char* name, const char* default_value,
                            const char* datatype_extra = nullptr, int32_t flags = 0) {
        p->variable_address = variable;
        p->direction = direction;
        p->datatype = datatype;
        p->name = name;
        p->default_value = default_value;
        p->datatype_extra = datatype_extra;
        p->flags = flags;
    }
    // The same for a typed member: builds with checks stop when the datatype does not fit
    // it (DT_FSAMPLE float*, DT_FLOAT32 float, DT_INT32 int32_t, DT_CHOICE int16_t,
    // DT_BYTE an 8-bit integer).
    template <class T>
    static void DescribePin(QNPinProperties* p, T* variable, int32_t direction, int32_t datatype,
                            const char* name, const char* default_value,
                            const char* datatype_extra = nullptr, int32_t flags = 0) {
#if defined(QN_SDK2_CHECKS) && QN_SDK2_CHECKS
        qn_sdk2_detail::CheckPinMember(datatype, qn_sdk2_detail::memberKind<T>(), name);
#endif
        DescribePin(p, static_cast<void*>(variable), direction, datatype, name, default_value,
                    datatype_extra, flags);
    }

    // Makes routine the one the host calls from its next process call on, telling the
    // host only on a real change. Callable from Open, OnPinStatusChange and routines.
    void SetSubProcess(QNSubProcess routine);
    // The same for a member routine: SetSubProcess<&Module::Process>().
    template <auto R>
    void SetSubProcess() {
        SetSubProcess(&QNProcessEntry<R>);
    }

    QNHostCallback m_host_callback;  // the host's, from makeModule; may be null
    QNInstanceRecord m_record;       // what the host sees; its address never changes
    float m_sample_rate;             // MD_SAMPLE_RATE
    int32_t m_block_size;            // MD_BLOCK_SIZE
    QNPin* m_pins;                   // owned; built by Open, m_pin_count long, null before
    QNSubProcess m_process_routine;  // the current routine, published in m_record.sub_process
    int32_t m_pin_count;             // length of m_pins
};
