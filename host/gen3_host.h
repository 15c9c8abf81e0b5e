#pragma once
// Generation-3 side of our host: loads a library through MP_GetFactory, implements
// IMpHost (recording every call an instance makes), builds event lists, owns the sample
// buffers and drives instances in the order the plug-ins expect:
//   Gen3Plugin::load -> createInstance -> open -> attachAudioBuffers -> process ... -> release.
// Single-threaded: one caller drives a plug-in and its instances.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mp_sdk_common.h"
#include "guard_zone.h"
#include "plugin_library.h"

namespace qn::host {

// ---- What an instance told the host ---------------------------------------------------

// The bytes of a SetPin call, kept in the host object's arena: valid until the calls are
// cleared (or the host object dies), so that recording a call allocates nothing.
class Gen3CallBytes {
public:
    Gen3CallBytes() = default;
    Gen3CallBytes(const std::vector<unsigned char>* arena, uint32_t offset, uint32_t size)
        : arena_(arena), offset_(offset), size_(size) {}

    const unsigned char* data() const { return size_ ? arena_->data() + offset_ : nullptr; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const unsigned char* begin() const { return data(); }
    const unsigned char* end() const { return data() + size_; }
    unsigned char operator[](size_t i) const { return data()[i]; }

private:
    const std::vector<unsigned char>* arena_ = nullptr;
    uint32_t offset_ = 0;
    uint32_t size_ = 0;
};

struct Gen3HostCall {
    enum class Kind { SetPin, SetPinStreaming, Sleep };
    Kind kind = Kind::Sleep;
    int32_t blockPosition = 0;  // SetPin, SetPinStreaming
    int32_t pinId = 0;          // SetPin, SetPinStreaming
    int32_t isStreaming = 0;    // SetPinStreaming
    Gen3CallBytes data;         // SetPin: a copy of the size bytes passed
};

// The calls recorded since the last clear, in order. Slots are kept between clears, so
// that recording into one already there is a few stores.
class Gen3CallList {
public:
    const Gen3HostCall* begin() const { return slots_.data(); }
    const Gen3HostCall* end() const { return slots_.data() + count_; }
    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    const Gen3HostCall& operator[](size_t i) const { return slots_[i]; }
    const Gen3HostCall& front() const { return slots_[0]; }
    const Gen3HostCall& back() const { return slots_[count_ - 1]; }

private:
    friend class Gen3HostObject;
    std::vector<Gen3HostCall> slots_;  // count_ in use
    size_t count_ = 0;
};

// ---- IMpHost --------------------------------------------------------------------------

// Reference counted; created with a count of 1 owned by the creator, deleted at 0.
class Gen3HostObject final : public qnmp::IMpHost {
public:
    static Gen3HostObject* create(int32_t blockSize, float sampleRate);

    int32_t MP_STDCALL queryInterface(const qnmp::MpGuid* iid, void** returnInterface) override;
    int32_t MP_STDCALL addRef() override;
    int32_t MP_STDCALL release() override;
    int32_t MP_STDCALL setPin(int32_t blockPosition, int32_t pinId, int32_t size,
                              const void* data) override;
    int32_t MP_STDCALL setPinStreaming(int32_t blockPosition, int32_t pinId,
                                       int32_t isStreaming) override;
    int32_t MP_STDCALL sleep() override;
    int32_t MP_STDCALL reserved() override;  // MP_UNSUPPORTED
    int32_t MP_STDCALL getBlockSize(int32_t* returnBlockSize) override;
    int32_t MP_STDCALL getSampleRate(float* returnSampleRate) override;

    int32_t refCount() const { return refCount_; }
    int32_t blockSize() const { return blockSize_; }
    float sampleRate() const { return sampleRate_; }
    const Gen3CallList& calls() const { return calls_; }
    void clearCalls() {
        calls_.count_ = 0;
        bytes_.clear();
    }
    // Room for this many calls per block (and their bytes, at a typical size), so that
    // recording them allocates nothing.
    void reserveCalls(size_t count) {
        if (calls_.slots_.size() < count) calls_.slots_.resize(count);
        bytes_.reserve(count * kTypicalSetPinBytes);
    }

private:
    Gen3HostObject(int32_t blockSize, float sampleRate)
        : blockSize_(blockSize), sampleRate_(sampleRate) {}
    ~Gen3HostObject() = default;

    int32_t refCount_ = 1;
    int32_t blockSize_;
    float sampleRate_;
    // Room per call: a control value or one of the Probe's reports.
    static constexpr size_t kTypicalSetPinBytes = 32;

    Gen3HostCall& append(Gen3HostCall::Kind kind);
    [[gnu::noinline, gnu::cold]] Gen3HostCall& appendGrowing();

    Gen3CallList calls_;
    std::vector<unsigned char> bytes_;  // the SetPin calls' bytes, in call order
};

// ---- Event lists ----------------------------------------------------------------------

// Builds the time-sorted list process takes. Events with equal time stamps keep the
// order they were added in. Data passed in is copied; the list owns it.
class Gen3EventList {
public:
    enum class Placement { Inline, Extra };  // where the data bytes travel

    Gen3EventList& value(int32_t timeStamp, int32_t pinId, const void* data, int32_t size,
                         Placement placement = Placement::Inline);
    Gen3EventList& valueInt32(int32_t timeStamp, int32_t pinId, int32_t v,
                              Placement placement = Placement::Inline) {
        return value(timeStamp, pinId, &v, sizeof v, placement);
    }
    Gen3EventList& streamingStart(int32_t timeStamp, int32_t pinId);
    Gen3EventList& streamingStop(int32_t timeStamp, int32_t pinId);
    Gen3EventList& midi(int32_t timeStamp, int32_t pinId, const std::vector<unsigned char>& bytes,
                        Placement placement = Placement::Inline);
    Gen3EventList& graphStart(int32_t timeStamp = 0);
    // Any record. Inline data longer than 8 bytes is cut to 8 (dataSize stays as given).
    Gen3EventList& add(int32_t timeStamp, int32_t eventType, int32_t pinId, const void* data,
                       int32_t size, Placement placement);

    // The first record of the linked list, or null when empty. Valid until the list
    // changes or dies.
    const qnmp::MpEvent* head();
    bool empty() const { return entries_.empty(); }
    void clear() {
        entries_.clear();
        linked_.clear();
    }
    // Room for this many events, so that a list no longer than that allocates nothing
    // (events with extra data still copy it).
    void reserve(size_t count) {
        entries_.reserve(count);
        linked_.reserve(count);
        order_.reserve(count);
    }

private:
    struct Entry {
        qnmp::MpEvent event;
        std::vector<unsigned char> extra;
    };
    std::vector<Entry> entries_;
    std::vector<qnmp::MpEvent> linked_;
    std::vector<const Entry*> order_;  // head()'s sorting room, kept between calls
};

// ---- Library and instances ------------------------------------------------------------

class Gen3Instance;

struct Gen3SdkInformation {
    int32_t revision = 0;
    std::u16string compiler;
};

// A loaded generation-3 library and its factory. Instances keep it loaded.
class Gen3Plugin : public std::enable_shared_from_this<Gen3Plugin> {
public:
    // Loads the file, resolves MP_GetFactory and queries IMpFactory. Null on failure,
    // with the reason in error.
    static std::shared_ptr<Gen3Plugin> load(const std::string& path, std::string* error = nullptr);
    ~Gen3Plugin();

    qnmp::IMpFactory* factory() const { return factory_; }
    // Calls the export again (out-argument as the library fills it).
    int32_t getFactory(void** returnInterface) const { return getFactory_(returnInterface); }
    Gen3SdkInformation sdkInformation(int32_t maxChars = 64) const;

    // createInstance with a fresh host object, then queryInterface for IMpPlugin. Null on
    // failure; *result holds the code of createInstance (or of the query).
    std::unique_ptr<Gen3Instance> createInstance(const std::u16string& uniqueId, int32_t blockSize,
                                                 float sampleRate = 44100.0f,
                                                 int32_t* result = nullptr,
                                                 int32_t subType = qnmp::MP_SUB_TYPE_AUDIO);
    // createInstance, open and a buffer for each audio pin id (between guardSamples of guard
    // pattern each, host/guard_zone.h). Null on any failure.
    std::unique_ptr<Gen3Instance> openInstance(const std::u16string& uniqueId,
                                               const std::vector<int32_t>& audioPinIds,
                                               int32_t blockSize, float sampleRate = 44100.0f,
                                               std::string* error = nullptr,
                                               int32_t guardSamples = 0, Fence fence = Fence::None);

    const std::string& path() const { return library_->path(); }

private:
    Gen3Plugin() = default;

    std::unique_ptr<PluginLibrary> library_;
    qnmp::MP_GetFactoryFunc getFactory_ = nullptr;
    qnmp::IMpFactory* factory_ = nullptr;
};

// One instance with its host object and its buffers (one block each, per audio pin).
// Destruction releases the instance (deleting it) and then the host object.
class Gen3Instance {
public:
    ~Gen3Instance();
    Gen3Instance(const Gen3Instance&) = delete;
    Gen3Instance& operator=(const Gen3Instance&) = delete;

    int32_t open() { return plugin_->open(); }
    // Makes a zeroed buffer of one block for each pin id and hands it over with setBuffer.
    // Returns the first result that is not MP_OK, else MP_OK.
    int32_t attachAudioBuffers(const std::vector<int32_t>& pinIds);
    // Hands a buffer we own (or any buffer) to the instance as it is.
    int32_t setBuffer(int32_t pinId, float* buffer) { return plugin_->setBuffer(pinId, buffer); }
    // The buffer attached for pinId, or null.
    float* buffer(int32_t pinId);
    void fill(int32_t pinId, float value);
    // Copies samples into a pin's buffer from position 0 (at most one block).
    void write(int32_t pinId, const std::vector<float>& samples);
    // The first count samples of a pin's buffer.
    std::vector<float> read(int32_t pinId, int32_t count) const;

    // One block of count samples (1..blockSize); MP_FAIL without calling when out of range.
    int32_t process(int32_t count, Gen3EventList& events) { return process(count, events.head()); }
    void reserveCalls(size_t count) { host_->reserveCalls(count); }
    int32_t process(int32_t count, const qnmp::MpEvent* events = nullptr);

    qnmp::IMpPlugin* plugin() const { return plugin_; }
    qnmp::IMpUnknown* unknown() const { return unknown_; }
    Gen3HostObject& host() const { return *host_; }
    const Gen3CallList& calls() const { return host_->calls(); }
    void clearCalls() { host_->clearCalls(); }
    int32_t blockSize() const { return host_->blockSize(); }

private:
    friend class Gen3Plugin;
    Gen3Instance(std::shared_ptr<Gen3Plugin> library, Gen3HostObject* host,
                 qnmp::IMpUnknown* unknown, qnmp::IMpPlugin* plugin)
        : library_(std::move(library)), host_(host), unknown_(unknown), plugin_(plugin) {}

    std::shared_ptr<Gen3Plugin> library_;
    Gen3HostObject* host_;
    qnmp::IMpUnknown* unknown_;  // the reference createInstance gave
    qnmp::IMpPlugin* plugin_;    // the reference queryInterface gave
    std::map<int32_t, HostSamples> buffers_;  // guard_ + block + guard_ each
    int32_t guard_ = 0;
    Fence fence_ = Fence::None;
};

// Readable name of a createInstance result code.
const char* gen3ResultName(int32_t result);

}  // namespace qn::host
