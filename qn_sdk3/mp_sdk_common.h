#pragma once
// Generation-3 binary interface: the qnmp interfaces with their ids, result codes, the
// event record, the factory and registration, and the checks both framework halves use.
//
// Hosts include this header alone (without the variant definitions and without linking
// the framework); modules get it through mp_sdk_audio.h.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>

// Every rounding the modules fix is a 32-bit or 64-bit one; x87 arithmetic keeps extended
// precision and changes results, so a 32-bit x86 build must do its arithmetic in SSE2.
#if defined(__GNUC__) && defined(__i386__) && !defined(__SSE2_MATH__)
#error "32-bit x86 builds need SSE2 arithmetic (-msse2 -mfpmath=sse)"
#endif

// Calling convention of the COM-style operations and of MP_GetFactory.
#if defined(_WIN32) && !defined(_WIN64)
#define MP_STDCALL __stdcall
#else
#define MP_STDCALL
#endif

// Marks the one export of a library; everything else stays hidden. On Windows the
// module-definition file that qn_add_plugin writes is the only export marking.
#if defined(_WIN32)
#define MP_EXPORT
#else
#define MP_EXPORT __attribute__((visibility("default")))
#endif

// Tool chain text for a library whose build names none (see cmake/toolchain.cpp.in).
#if defined(_MSC_VER)
#define QN_MP_BUILDING_TOOLCHAIN "MS Compiler V%d", _MSC_VER
#elif defined(__GNUC__)
#define QN_MP_BUILDING_TOOLCHAIN "GCC Compiler V%d", (__GNUC__ * 100 + __GNUC_MINOR__)
#else
#define QN_MP_BUILDING_TOOLCHAIN "Unknown Compiler V%d", 0
#endif

// Invariant checks. Builds with QN_SDK3_CHECKS=1 report a failed condition on one line of
// stderr and abort; other builds evaluate nothing.
#if defined(QN_SDK3_CHECKS) && QN_SDK3_CHECKS
#define QN_MP_CHECK(source, cond, message) \
    ((cond) ? (void)0 : ::qnmp::checkFailed(source, __LINE__, #cond " && \"" message "\""))
#define QN_MP_CHECK_COND(source, cond) \
    ((cond) ? (void)0 : ::qnmp::checkFailed(source, __LINE__, #cond))
#else
#define QN_MP_CHECK(source, cond, message) ((void)0)
#define QN_MP_CHECK_COND(source, cond) ((void)0)
#endif

namespace qnmp {

// Reports a failed check (source name, line, condition text) and aborts. Called by the
// check macros only, on whatever thread failed.
[[noreturn]] void checkFailed(const char* source, int line, const char* text);
// The same with a text made from a printf format, for checks that name the module and
// the pin they caught.
[[noreturn]] void checkFailedFormat(const char* source, int line, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

// ---- Codes ----------------------------------------------------------------------------

// Results of every interface operation.
constexpr int32_t MP_OK = 0;
constexpr int32_t MP_FAIL = -1;         // internal exception (createInstance, setBuffer)
constexpr int32_t MP_UNSUPPORTED = -2;  // unknown interface id, unique id or sub-type

// createInstance sub-types.
constexpr int32_t MP_SUB_TYPE_AUDIO = 0;
constexpr int32_t MP_SUB_TYPE_GUI = 1;

// Pin datatypes and directions.
constexpr int32_t MP_MIDI = 2;
constexpr int32_t MP_AUDIO = 5;
constexpr int32_t MP_INT32 = 8;
constexpr int32_t MP_IN = 0;
constexpr int32_t MP_OUT = 1;

// MpEvent::eventType values; any other value is passed over.
constexpr int32_t EVENT_PIN_VALUE = 100;
constexpr int32_t EVENT_PIN_STREAMING_START = 101;
constexpr int32_t EVENT_PIN_STREAMING_STOP = 102;
constexpr int32_t EVENT_MIDI = 103;
constexpr int32_t EVENT_GRAPH_START = 104;

// ---- Interface ids --------------------------------------------------------------------

struct MpGuid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};
static_assert(sizeof(MpGuid) == 16, "MpGuid is 16 bytes");
static_assert(offsetof(MpGuid, data2) == 4 && offsetof(MpGuid, data3) == 6 &&
                  offsetof(MpGuid, data4) == 8,
              "MpGuid layout");

// Field by field: equal only when all sixteen bytes agree.
inline bool operator==(const MpGuid& a, const MpGuid& b) {
    if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.data4[i] != b.data4[i]) return false;
    return true;
}
inline bool operator!=(const MpGuid& a, const MpGuid& b) {
    return !(a == b);
}

// {00000000-0000-C000-0000-000000000046}: not the COM base id (its C0 sits in data4[0]).
constexpr MpGuid MP_IID_UNKNOWN = {
    0x00000000, 0x0000, 0xC000, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {9A7904B7-7F7F-4D61-B558-C1A6695BB638}
constexpr MpGuid MP_IID_FACTORY = {
    0x9A7904B7, 0x7F7F, 0x4D61, {0xB5, 0x58, 0xC1, 0xA6, 0x69, 0x5B, 0xB6, 0x38}};
// {2B0DFC7E-A539-49CD-B72D-32FF9DF0D9E4}
constexpr MpGuid MP_IID_PLUGIN = {
    0x2B0DFC7E, 0xA539, 0x49CD, {0xB7, 0x2D, 0x32, 0xFF, 0x9D, 0xF0, 0xD9, 0xE4}};
// {4F1B532F-3C46-4927-A498-614867425BE7}
constexpr MpGuid MP_IID_HOST = {
    0x4F1B532F, 0x3C46, 0x4927, {0xA4, 0x98, 0x61, 0x48, 0x67, 0x42, 0x5B, 0xE7}};

// ---- Event record ---------------------------------------------------------------------

// Host memory, valid during one process call. The list is sorted by timeStamp.
struct MpEvent {
    int32_t timeStamp;            // position in the block, 0 <= timeStamp < count
    int32_t eventType;            // EVENT_...
    int32_t pinId;                // target pin (types 100 to 103)
    int32_t dataSize;             // bytes of value or MIDI data
    unsigned char inlineData[8];  // the data when extraData is null
    const void* extraData;        // the data when held outside the record, else null
    MpEvent* next;                // null at the end of the list
};
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(MpEvent) == 32, "MpEvent is 32 bytes on 32-bit targets");
static_assert(offsetof(MpEvent, extraData) == 24 && offsetof(MpEvent, next) == 28,
              "MpEvent pointer fields on 32-bit targets");
#else
static_assert(sizeof(MpEvent) == 40, "MpEvent is 40 bytes on 64-bit targets");
static_assert(offsetof(MpEvent, extraData) == 24 && offsetof(MpEvent, next) == 32,
              "MpEvent pointer fields on 64-bit targets");
#endif
static_assert(offsetof(MpEvent, timeStamp) == 0 && offsetof(MpEvent, eventType) == 4 &&
                  offsetof(MpEvent, pinId) == 8 && offsetof(MpEvent, dataSize) == 12 &&
                  offsetof(MpEvent, inlineData) == 16,
              "MpEvent fixed fields");

// ---- Interfaces -----------------------------------------------------------------------
// Operation tables in their fixed order. No virtual destructors: objects are destroyed
// by their own release, never through an interface pointer.

class IMpUnknown {
public:
    // Any caller, any time. Supported iid: stores the object, adds a reference, MP_OK;
    // otherwise stores null, MP_UNSUPPORTED.
    virtual int32_t MP_STDCALL queryInterface(const MpGuid* iid, void** returnInterface) = 0;
    // Returns the new reference count.
    virtual int32_t MP_STDCALL addRef() = 0;
    // Returns the new reference count; a counted object deletes itself at 0.
    virtual int32_t MP_STDCALL release() = 0;

protected:
    ~IMpUnknown() = default;
};

class IMpFactory : public IMpUnknown {
public:
    // Host, after MP_GetFactory: makes an instance of a registered module (count 1 on
    // success). Never throws.
    virtual int32_t MP_STDCALL createInstance(const char16_t* uniqueId, int32_t subType,
                                              IMpUnknown* host, void** returnInterface) = 0;
    // Host: framework revision, and the tool chain text cut to maxChars including NUL.
    virtual int32_t MP_STDCALL getSdkInformation(int32_t* returnSdkVersion, int32_t maxChars,
                                                 char16_t* returnCompilerInformation) = 0;

protected:
    ~IMpFactory() = default;
};

class IMpPlugin : public IMpUnknown {
public:
    // Host, once after creation, before the first process.
    virtual int32_t MP_STDCALL open() = 0;
    // Host, between blocks: the buffer of an audio pin (host memory, one block long).
    virtual int32_t MP_STDCALL setBuffer(int32_t pinId, float* buffer) = 0;
    // Host audio thread, every block: count > 0 samples, time-sorted events or null.
    virtual int32_t MP_STDCALL process(int32_t count, const MpEvent* events) = 0;
    // Host: a message; accepted and ignored.
    virtual int32_t MP_STDCALL receiveMessage(int32_t id, int32_t size, const void* data) = 0;

protected:
    ~IMpPlugin() = default;
};

class IMpHost : public IMpUnknown {
public:
    // Instance, audio thread: an output value or MIDI message at a block position.
    virtual int32_t MP_STDCALL setPin(int32_t blockPosition, int32_t pinId, int32_t size,
                                      const void* data) = 0;
    // Instance, audio thread: an output starts (1) or stops (0) streaming.
    virtual int32_t MP_STDCALL setPinStreaming(int32_t blockPosition, int32_t pinId,
                                               int32_t isStreaming) = 0;
    // Instance, audio thread: asks not to be processed until something wakes it.
    virtual int32_t MP_STDCALL sleep() = 0;
    // Seventh slot: held for the host; no module calls it.
    virtual int32_t MP_STDCALL reserved() = 0;
    // Instance, any time after construction.
    virtual int32_t MP_STDCALL getBlockSize(int32_t* returnBlockSize) = 0;
    virtual int32_t MP_STDCALL getSampleRate(float* returnSampleRate) = 0;

protected:
    ~IMpHost() = default;
};

static_assert(sizeof(IMpUnknown) == sizeof(void*) && sizeof(IMpFactory) == sizeof(void*) &&
                  sizeof(IMpPlugin) == sizeof(void*) && sizeof(IMpHost) == sizeof(void*),
              "an interface is one table pointer");

// The export: hands out the factory singleton (queried for MP_IID_UNKNOWN).
typedef int32_t(MP_STDCALL* MP_GetFactoryFunc)(void** returnInterface);

// ---- Factory and registration ---------------------------------------------------------

// Makes a new object for the host object given; count 0. May throw.
typedef IMpUnknown* (*MP_CreateFunc)(IMpUnknown* host);

// One per unique id; owned by the factory.
struct PluginRegistration {
    std::u16string uniqueId;
    MP_CreateFunc createAudio = nullptr;
    MP_CreateFunc createGui = nullptr;
};

// The library's one factory. Created on first use (registration during static
// initialisation, or MP_GetFactory), destroyed when the library unloads; not counted.
class MpFactory : public IMpFactory {
public:
    int32_t MP_STDCALL queryInterface(const MpGuid* iid, void** returnInterface) override;
    int32_t MP_STDCALL addRef() override;   // always 16
    int32_t MP_STDCALL release() override;  // always 1, never deletes
    int32_t MP_STDCALL createInstance(const char16_t* uniqueId, int32_t subType, IMpUnknown* host,
                                      void** returnInterface) override;
    int32_t MP_STDCALL getSdkInformation(int32_t* returnSdkVersion, int32_t maxChars,
                                         char16_t* returnCompilerInformation) override;
    virtual ~MpFactory();

    // registerPlugin, during static initialisation: the record for uniqueId, made if new.
    PluginRegistration* findOrCreateRegistration(const char16_t* uniqueId);

private:
    // Transparent ordering: lookups take the host's text as it is, without a copy, so
    // createInstance allocates nothing before the create function runs.
    std::map<std::u16string, PluginRegistration*, std::less<>> plugins_;
};

// The singleton, created on first call. Static initialisation and host threads.
MpFactory* getFactory();

// Registers a create function for a sub-type under uniqueId; returns 0. A library
// registers by initialising a namespace-scope variable with it. Registering an id again
// replaces that sub-type's function.
int32_t registerPlugin(int32_t subType, const char16_t* uniqueId, MP_CreateFunc create);

// The tool chain identity of this library, defined in the file qn_add_plugin generates.
struct MpToolchain {
    const char* format;  // "MS Compiler V%d" or "GCC Compiler V%d"
    int version;
};
extern const MpToolchain kPluginToolchain;

// Control pins' value copy (module audio thread, during event dispatch): copies an event's
// bytes into a pin's value. Sizes must agree; a value of another size is dropped, so
// nothing is read or written beyond either side.
template <typename T>
inline void copyPinValue(T& value, int32_t size, const void* data) {
#if defined(QN_SDK3_CHECKS) && QN_SDK3_CHECKS
    // Reported in the form module authors know; the comparison itself avoids sign mixing.
    if (static_cast<size_t>(size) != sizeof(T))
        checkFailed("mp_sdk_common", __LINE__,
                    "size == sizeof(T) && \"check pin datatype matches XML\"");
#endif
    if (size == static_cast<int32_t>(sizeof(T))) std::memcpy(&value, data, sizeof(T));
}

}  // namespace qnmp

// Exported by every generation-3 library (defined in mp_sdk_common.cpp).
extern "C" MP_EXPORT int32_t MP_STDCALL MP_GetFactory(void** returnInterface);
