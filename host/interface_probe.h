#pragma once
// Raw access to a plug-in's binary interface, for checks of its rules: each call is made as
// asked and answered as the plug-in answers it; nothing here corrects, retries or judges.
// Interface ids, records and codes come out in plain types, so a caller needs no framework
// header. Single-threaded, like the rest of the host.
//
//   auto p = probe::Gen3Probe::load(path, &why);
//   void* out = nullptr;
//   int32_t r = p->query(p->factory(), probe::interfaceId(probe::Known::Plugin), &out);

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qn::host::probe {

// ---- Generation 3 -------------------------------------------------------------------------

// A 16-byte interface id as it lies in memory (numeric fields little-endian).
using InterfaceId = std::array<uint8_t, 16>;
enum class Known { Unknown, Factory, Plugin, Host };
InterfaceId interfaceId(Known which);
// The other well-known base id, {00000000-0000-0000-C000-000000000046}: not ours.
InterfaceId comBaseId();

constexpr int32_t kOk = 0;
constexpr int32_t kFail = -1;
constexpr int32_t kUnsupported = -2;
constexpr int32_t kSubTypeAudio = 0;
constexpr int32_t kSubTypeGui = 1;

class Gen3Probe {
public:
    // Loads the library, calls MP_GetFactory and queries the factory face. Null on failure.
    static std::unique_ptr<Gen3Probe> load(const std::string& path, std::string* error = nullptr);
    ~Gen3Probe();
    Gen3Probe(const Gen3Probe&) = delete;
    Gen3Probe& operator=(const Gen3Probe&) = delete;

    // The factory face the load queried (one reference the probe holds).
    void* factory() const;
    // MP_GetFactory once more, as the library answers.
    int32_t getFactory(void** out) const;

    // The three base operations on any interface pointer of the plug-in.
    int32_t query(void* object, const InterfaceId& iid, void** out) const;
    int32_t addRef(void* object) const;
    int32_t release(void* object) const;

    // createInstance on the factory with the probe's own host object.
    int32_t create(const std::u16string& uniqueId, int32_t subType, void** out) const;
    // References the plug-in holds on the probe's host object.
    int32_t hostReferences() const;
    // Every id the plug-in asked the probe's host object for, in order.
    const std::vector<InterfaceId>& hostQueries() const;
    void clearHostQueries();

    // getSdkInformation told of maxChars characters, into a buffer of maxChars + 8 filled
    // with kTextPattern first, so that a write past the end shows.
    int32_t sdkInformation(int32_t* revision, int32_t maxChars, std::vector<char16_t>* buffer) const;
    static constexpr char16_t kTextPattern = 0xA5A5;

    // Operations of the plug-in face (a pointer query gave for Known::Plugin).
    int32_t open(void* plugin) const;
    int32_t setBuffer(void* plugin, int32_t pinId, float* buffer) const;
    int32_t receiveMessage(void* plugin, int32_t id, int32_t size, void* data) const;

private:
    Gen3Probe() = default;
    struct State;
    std::unique_ptr<State> s_;
};

// ---- Generation 2 -------------------------------------------------------------------------

// What getModuleProperties left in a record the probe filled with a pattern first.
struct Gen2Properties {
    int32_t result = 0;
    const char* name = nullptr;
    const char* id = nullptr;
    const char* about = nullptr;
    int32_t reserved1 = 0, reserved2 = 0, sdkVersion = 0;
    // Per field, in record order (name, id, about, reserved1, reserved2, sdk_version):
    // whether it still holds the pattern.
    std::array<bool, 6> untouched{};
};

// A DSP (kind 1) or GUI (kind 2) instance record as the plug-in filled it.
struct Gen2Record {
    int32_t magic = 0, version = 0;
    const void* hostHandle = nullptr;
    const void* object = nullptr;
    bool dispatcher = false, subProcess = false, eventHandler = false;  // set (not null)
    std::vector<int32_t> reserved;  // every reserved word, in record order
};

// One answer to the pin-description request.
struct Gen2Description {
    intptr_t result = 0;
    const void* variable = nullptr;
    int32_t direction = 0, datatype = 0;
    const char* name = nullptr;
    const char* defaultValue = nullptr;
    const char* extra = nullptr;
    int32_t flags = 0, reserved = 0;
};

struct Gen2DebugInfo {
    intptr_t address = 0;
    int32_t version = 0, routineSize = 0, reserved = 0;
    const void* routineAddress = nullptr;
};

// Dispatcher opcodes by name, for callers without the framework header.
enum class Gen2Op : int32_t {
    Open = 0, Close = 1, SampleRate = 2, BlockSize = 3, PinProperties = 6, Reset = 8, DebugInfo = 13,
};
// Flags and directions the description rules name.
constexpr int32_t kGen2PatchStore = 0x10000, kGen2Private = 0x100, kGen2UiCommunication = 0x400;
constexpr int32_t kGen2In = 0, kGen2Out = 1, kGen2Control = 3;
constexpr int32_t kGen2Choice = 0;  // the datatype whose extra text lists the items
constexpr int32_t kGen2MagicDsp = 0x514E507B, kGen2MagicGui = 0x514E504D;

class Gen2Probe {
public:
    static std::unique_ptr<Gen2Probe> load(const std::string& path, std::string* error = nullptr);
    ~Gen2Probe();
    Gen2Probe(const Gen2Probe&) = delete;
    Gen2Probe& operator=(const Gen2Probe&) = delete;

    Gen2Properties properties(int32_t index) const;
    // makeModule as asked, with a host callback that records nothing and answers 0 (or none).
    void* make(int32_t index, int32_t kind, bool withCallback, void* hostHandle) const;
    // Ends what make returned: MD_CLOSE for a DSP record, opcode 1 for a GUI record, by the
    // record's tag; the result, or 0 for a record with neither tag (left alone).
    intptr_t discard(void* record) const;
    static Gen2Record dspRecord(const void* record);
    static Gen2Record guiRecord(const void* record);
    // A dispatcher call on a DSP record.
    static intptr_t dispatch(void* record, int32_t opcode, int32_t index = 0, int32_t value = 0,
                             void* ptr = nullptr, float opt = 0.0f);
    static intptr_t dispatch(void* record, Gen2Op op, int32_t index = 0, int32_t value = 0,
                             void* ptr = nullptr, float opt = 0.0f) {
        return dispatch(record, int32_t(op), index, value, ptr, opt);
    }
    // The pin-description request for index, into a record zeroed first.
    static Gen2Description describe(void* record, int32_t index);
    static Gen2DebugInfo debugInfo(void* record);

    // Whether an address lies in this library's loaded image (its static texts do).
    bool inLibrary(const void* address) const;

private:
    Gen2Probe() = default;
    struct State;
    std::unique_ptr<State> s_;
};

// ---- Texts --------------------------------------------------------------------------------

enum class TextState { Null, Unreadable, Unterminated, Ok };
// Reads a NUL-terminated 8-bit text without trusting it: a bad address or a text with no NUL
// within limit bytes is reported, not crashed on.
TextState readText(const void* address, size_t limit, std::string* out = nullptr);

// ---- Events through a whole instance ------------------------------------------------------

// An event the host adds beyond its own: at offset within every block (generation 2: at
// the block's start only), with a raw type.
struct RawEvent {
    int32_t offset = 0;
    int32_t type = 0;
    int32_t pin = 0;    // generation 3: pinId; generation 2: target
    int32_t value = 0;  // generation 3: a 4-byte datum; generation 2: int_value
};
struct RawRun {
    float rate = 48000.0f;
    int32_t block = 64;
    std::vector<std::pair<int32_t, std::vector<float>>> inputs;  // audio inputs streaming from 0
    std::vector<int32_t> outputs;                                // audio outputs to read
    int64_t length = 0;
    std::vector<RawEvent> extra;
};
struct RawOutcome {
    std::string error;                           // empty when the run went through
    std::vector<std::vector<float>> outputs;     // per output, every sample
    std::vector<std::string> hostCalls;          // what the instance told the host, in order
};
// One instance, set up with no more than the run names: buffers for its pins only, and at
// sample 0 (generation 3) graph start and a streaming start for each of its inputs, or
// (generation 2) the instance opened and a streaming status for each; no other pin is
// announced or given a value. It is called on every block, asleep or idle or not, for
// length samples, with the extra events in every block.
RawOutcome runGen3(const std::string& path, const std::u16string& uniqueId, const RawRun& run);
RawOutcome runGen2(const std::string& path, const RawRun& run);

// The generation-2 order of a whole life on one instance, with each dispatcher result as
// (what was sent, result): sample rate and block size, opening as the host application
// does, both again, a few blocks, a reset, and the close.
std::vector<std::pair<std::string, intptr_t>> gen2Life(const std::string& path, float rate, int32_t block,
                                                       std::string* error);

}  // namespace qn::host::probe
