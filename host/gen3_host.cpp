#include "gen3_host.h"

#include "audio_call.h"

#include <algorithm>
#include <cstring>

namespace qn::host {

using namespace qnmp;

// ---- Gen3HostObject -------------------------------------------------------------------

Gen3HostObject* Gen3HostObject::create(int32_t blockSize, float sampleRate) {
    // The count starts at 1, so the creator owns a reference and must give it back with release;
    // the destructor is private, which rules out a plain delete from outside.
    return new Gen3HostObject(blockSize, sampleRate);
}

int32_t Gen3HostObject::queryInterface(const MpGuid* iid, void** returnInterface) {
    if (*iid == MP_IID_UNKNOWN || *iid == MP_IID_HOST) {
        *returnInterface = static_cast<IMpHost*>(this);
        // The pointer handed out carries its own reference, which the caller must release. A
        // failed query takes none and nulls the out-argument.
        addRef();
        return MP_OK;
    }
    *returnInterface = nullptr;
    return MP_UNSUPPORTED;
}

int32_t Gen3HostObject::addRef() {
    return ++refCount_;
}

int32_t Gen3HostObject::release() {
    // Kept in a local because refCount_ is gone once the object has deleted itself.
    const int32_t count = --refCount_;
    if (count == 0) delete this;
    return count;
}

// The host's own work (a list grown past its reserve) is not the plug-in's to answer for.
// The record is filled in place: one built aside and copied in whole would be read back
// wider than it was written, which stalls the store.
inline Gen3HostCall& Gen3HostObject::append(Gen3HostCall::Kind kind) {
    Gen3HostCall& call =
        calls_.count_ < calls_.slots_.size() ? calls_.slots_[calls_.count_] : appendGrowing();
    ++calls_.count_;
    call.kind = kind;
    return call;
}

Gen3HostCall& Gen3HostObject::appendGrowing() {
    HostWorkScope hostWork;
    calls_.slots_.resize(std::max<size_t>(16, 2 * calls_.slots_.size()));
    return calls_.slots_[calls_.count_];
}

int32_t Gen3HostObject::setPin(int32_t blockPosition, int32_t pinId, int32_t size,
                               const void* data) {
    Gen3CallBytes bytes;
    if (size > 0 && data) {
        const size_t offset = bytes_.size();
        const auto* first = static_cast<const unsigned char*>(data);
        if (bytes_.capacity() - offset >= static_cast<size_t>(size)) {
            bytes_.insert(bytes_.end(), first, first + size);
        } else {
            HostWorkScope hostWork;
            bytes_.insert(bytes_.end(), first, first + size);
        }
        bytes = Gen3CallBytes(&bytes_, static_cast<uint32_t>(offset), static_cast<uint32_t>(size));
    }
    Gen3HostCall& call = append(Gen3HostCall::Kind::SetPin);
    call.blockPosition = blockPosition;
    call.pinId = pinId;
    call.isStreaming = 0;
    call.data = bytes;
    return MP_OK;
}

int32_t Gen3HostObject::setPinStreaming(int32_t blockPosition, int32_t pinId, int32_t isStreaming) {
    Gen3HostCall& call = append(Gen3HostCall::Kind::SetPinStreaming);
    call.blockPosition = blockPosition;
    call.pinId = pinId;
    call.isStreaming = isStreaming;
    call.data = Gen3CallBytes();
    return MP_OK;
}

int32_t Gen3HostObject::sleep() {
    Gen3HostCall& call = append(Gen3HostCall::Kind::Sleep);
    call.blockPosition = 0;
    call.pinId = 0;
    call.isStreaming = 0;
    call.data = Gen3CallBytes();
    return MP_OK;
}

int32_t Gen3HostObject::reserved() {
    return MP_UNSUPPORTED;
}

int32_t Gen3HostObject::getBlockSize(int32_t* returnBlockSize) {
    *returnBlockSize = blockSize_;
    return MP_OK;
}

int32_t Gen3HostObject::getSampleRate(float* returnSampleRate) {
    *returnSampleRate = sampleRate_;
    return MP_OK;
}

// ---- Gen3EventList --------------------------------------------------------------------

Gen3EventList& Gen3EventList::add(int32_t timeStamp, int32_t eventType, int32_t pinId,
                                  const void* data, int32_t size, Placement placement) {
    // Value-initialized, so the inline bytes that the copy below doesn't reach have a defined
    // value.
    Entry entry{};
    entry.event.timeStamp = timeStamp;
    entry.event.eventType = eventType;
    entry.event.pinId = pinId;
    entry.event.dataSize = size;
    if (size > 0 && data) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        // Extra bytes stay in the entry, and head sets the event's pointer to them. Inline bytes
        // go into the event itself: 12 bytes passed inline leave dataSize at 12 while the first 8
        // are copied.
        if (placement == Placement::Extra)
            entry.extra.assign(bytes, bytes + size);
        else
            std::memcpy(entry.event.inlineData, bytes,
                        std::min<size_t>(size, sizeof entry.event.inlineData));
    }
    entries_.push_back(std::move(entry));
    return *this;
}

Gen3EventList& Gen3EventList::value(int32_t timeStamp, int32_t pinId, const void* data,
                                    int32_t size, Placement placement) {
    return add(timeStamp, EVENT_PIN_VALUE, pinId, data, size, placement);
}

Gen3EventList& Gen3EventList::streamingStart(int32_t timeStamp, int32_t pinId) {
    return add(timeStamp, EVENT_PIN_STREAMING_START, pinId, nullptr, 0, Placement::Inline);
}

Gen3EventList& Gen3EventList::streamingStop(int32_t timeStamp, int32_t pinId) {
    return add(timeStamp, EVENT_PIN_STREAMING_STOP, pinId, nullptr, 0, Placement::Inline);
}

Gen3EventList& Gen3EventList::midi(int32_t timeStamp, int32_t pinId,
                                   const std::vector<unsigned char>& bytes, Placement placement) {
    return add(timeStamp, EVENT_MIDI, pinId, bytes.data(), static_cast<int32_t>(bytes.size()),
               placement);
}

Gen3EventList& Gen3EventList::graphStart(int32_t timeStamp) {
    return add(timeStamp, EVENT_GRAPH_START, 0, nullptr, 0, Placement::Inline);
}

const MpEvent* Gen3EventList::head() {
    linked_.clear();
    if (entries_.empty()) return nullptr;
    // An insertion sort keeps equal time stamps in order and, unlike std::stable_sort,
    // takes no temporary buffer: a list within its reserve allocates nothing.
    order_.clear();
    for (const Entry& entry : entries_) {
        order_.push_back(&entry);
        for (size_t i = order_.size() - 1; i > 0 && order_[i - 1]->event.timeStamp > entry.event.timeStamp; --i)
            std::swap(order_[i - 1], order_[i]);
    }
    linked_.reserve(order_.size());
    for (const Entry* entry : order_) {
        MpEvent event = entry->event;
        event.extraData = entry->extra.empty() ? nullptr : entry->extra.data();
        linked_.push_back(event);
    }
    for (size_t i = 0; i + 1 < linked_.size(); ++i) linked_[i].next = &linked_[i + 1];
    linked_.back().next = nullptr;
    return &linked_.front();
}

// ---- Gen3Plugin -----------------------------------------------------------------------

std::shared_ptr<Gen3Plugin> Gen3Plugin::load(const std::string& path, std::string* error) {
    std::string message;
    auto library = PluginLibrary::open(path, &message);
    if (!library) {
        if (error) *error = "cannot load " + path + ": " + message;
        return nullptr;
    }
    auto getFactory = library->function<MP_GetFactoryFunc>("MP_GetFactory");
    if (!getFactory) {
        if (error) *error = path + " does not export MP_GetFactory";
        return nullptr;
    }
    void* unknown = nullptr;
    if (getFactory(&unknown) != MP_OK || !unknown) {
        if (error) *error = "MP_GetFactory failed in " + path;
        return nullptr;
    }
    void* factory = nullptr;
    const int32_t result =
        static_cast<IMpUnknown*>(unknown)->queryInterface(&MP_IID_FACTORY, &factory);
    // Released whether or not the query worked: a successful query gave factory a reference of its
    // own.
    static_cast<IMpUnknown*>(unknown)->release();
    if (result != MP_OK || !factory) {
        if (error) *error = path + ": the factory does not support IMpFactory";
        return nullptr;
    }
    // Built after the last check, so a failure above simply drops the library. The constructor is
    // private, which keeps std::make_shared from being used; the shared_ptr is needed for
    // shared_from_this in createInstance.
    std::shared_ptr<Gen3Plugin> plugin(new Gen3Plugin);
    plugin->library_ = std::move(library);
    plugin->getFactory_ = getFactory;
    plugin->factory_ = static_cast<IMpFactory*>(factory);
    return plugin;
}

Gen3Plugin::~Gen3Plugin() {
    // Runs in the destructor body, while library_ still exists, because the factory's code lives
    // in that library.
    if (factory_) factory_->release();
}

Gen3SdkInformation Gen3Plugin::sdkInformation(int32_t maxChars) const {
    Gen3SdkInformation info;
    // At least one element, so a maxChars of 0 or less still passes a pointer to real storage and
    // the search for the NUL has something to look at.
    std::vector<char16_t> text(maxChars > 0 ? maxChars : 1, u'\0');
    factory_->getSdkInformation(&info.revision, maxChars, text.data());
    // Up to the NUL, and never past our buffer, whatever the library wrote.
    info.compiler.assign(text.data(), std::find(text.begin(), text.end(), u'\0') - text.begin());
    return info;
}

std::unique_ptr<Gen3Instance> Gen3Plugin::createInstance(const std::u16string& uniqueId,
                                                         int32_t blockSize, float sampleRate,
                                                         int32_t* result, int32_t subType) {
    Gen3HostObject* host = Gen3HostObject::create(blockSize, sampleRate);
    void* object = nullptr;
    int32_t code = factory_->createInstance(uniqueId.c_str(), subType, host, &object);
    if (result) *result = code;
    if (code != MP_OK || !object) {
        host->release();
        return nullptr;
    }
    auto* unknown = static_cast<IMpUnknown*>(object);
    void* plugin = nullptr;
    // The object and the queried interface are two separate references. On success both pass to
    // the Gen3Instance along with the host's; on failure they are given back here, the object
    // before the host it was created with.
    code = unknown->queryInterface(&MP_IID_PLUGIN, &plugin);
    if (code != MP_OK || !plugin) {
        if (result) *result = code;
        unknown->release();
        host->release();
        return nullptr;
    }
    return std::unique_ptr<Gen3Instance>(
        new Gen3Instance(shared_from_this(), host, unknown, static_cast<IMpPlugin*>(plugin)));
}

std::unique_ptr<Gen3Instance> Gen3Plugin::openInstance(const std::u16string& uniqueId,
                                                       const std::vector<int32_t>& audioPinIds,
                                                       int32_t blockSize, float sampleRate,
                                                       std::string* error, int32_t guardSamples, Fence fence) {
    int32_t result = MP_OK;
    auto instance = createInstance(uniqueId, blockSize, sampleRate, &result);
    if (!instance) {
        if (error) *error = std::string("createInstance failed: ") + gen3ResultName(result);
        return nullptr;
    }
    if ((result = instance->open()) != MP_OK) {
        if (error) *error = std::string("open failed: ") + gen3ResultName(result);
        return nullptr;
    }
    // Must be set before attachAudioBuffers, which sizes and offsets the buffers by these values.
    // A fence forces the guard to 0, and a negative guard counts as 0.
    instance->guard_ = fence == Fence::None ? std::max(guardSamples, 0) : 0;
    instance->fence_ = fence;
    if ((result = instance->attachAudioBuffers(audioPinIds)) != MP_OK) {
        if (error) *error = std::string("setBuffer failed: ") + gen3ResultName(result);
        return nullptr;
    }
    return instance;
}

// ---- Gen3Instance ---------------------------------------------------------------------

Gen3Instance::~Gen3Instance() {
    // The interfaces go before the host object, which the instance may still call while it is torn
    // down. library_ is a member and is destroyed after this body, so the plug-in's code is still
    // loaded here.
    plugin_->release();
    unknown_->release();
    host_->release();
}

int32_t Gen3Instance::attachAudioBuffers(const std::vector<int32_t>& pinIds) {
    int32_t first = MP_OK;
    for (int32_t pinId : pinIds) {
        auto& samples = buffers_[pinId];
        // A pin id given twice gets a new buffer that replaces the first, and setBuffer then
        // passes on the new address.
        samples = guardedBuffer(hostBufferSamples(blockSize()), guard_, fence_);
        // The instance sees the first sample after the leading guard. A failure doesn't end the
        // loop: the remaining pins still get their buffers, and the first failing code is
        // returned.
        const int32_t result = plugin_->setBuffer(pinId, samples.data() + guard_);
        if (result != MP_OK && first == MP_OK) first = result;
    }
    return first;
}

float* Gen3Instance::buffer(int32_t pinId) {
    auto it = buffers_.find(pinId);
    return it == buffers_.end() ? nullptr : it->second.data() + guard_;
}

void Gen3Instance::fill(int32_t pinId, float value) {
    auto it = buffers_.find(pinId);
    // Stops short of both guards, so their pattern survives. An unknown pin id is ignored.
    if (it != buffers_.end()) std::fill(it->second.begin() + guard_, it->second.end() - guard_, value);
}

void Gen3Instance::write(int32_t pinId, const std::vector<float>& samples) {
    auto it = buffers_.find(pinId);
    if (it == buffers_.end()) return;
    // The room is the whole vector less both guards: 96 samples with a guard of 16 leave 64, so
    // 100 samples given are cut to 64, and 10 given leave the rest of the buffer as it was.
    std::copy_n(samples.begin(), std::min(samples.size(), it->second.size() - 2 * size_t(guard_)),
                it->second.begin() + guard_);
}

std::vector<float> Gen3Instance::read(int32_t pinId, int32_t count) const {
    auto it = buffers_.find(pinId);
    if (it == buffers_.end()) return {};
    // A negative count reads nothing, and one beyond the block is cut to the block.
    const size_t n = std::min(static_cast<size_t>(std::max(count, 0)), it->second.size() - 2 * size_t(guard_));
    return std::vector<float>(it->second.begin() + guard_, it->second.begin() + guard_ + n);
}

int32_t Gen3Instance::process(int32_t count, const MpEvent* events) {
    if (count <= 0 || count > blockSize()) return MP_FAIL;
    // Covers just the plug-in's process call; building the event list in the overload that takes a
    // Gen3EventList is done before this.
    AudioCallScope audio;
    return plugin_->process(count, events);
}

// Returns string literals, so the result needs no freeing and stays valid; codes other than the
// three named share one text.
const char* gen3ResultName(int32_t result) {
    switch (result) {
        case MP_OK:
            return "MP_OK";
        case MP_FAIL:
            return "MP_FAIL";
        case MP_UNSUPPORTED:
            return "MP_UNSUPPORTED";
        default:
            return "unknown result";
    }
}

}  // namespace qn::host
