#include "mp_sdk_audio.h"

#include <algorithm>
#include <exception>
#include <typeinfo>

#if QN_SDK3_CHECKS && defined(__GNUC__)
#include <cxxabi.h>
#endif

namespace qnmp {

namespace {

#if QN_SDK3_CHECKS
// The module's class as its author wrote it, for check reports; the buffer holds it.
const char* className(const std::type_info& type, char* buffer, size_t size) {
    const char* name = type.name();
#if defined(__GNUC__)
    int status = 0;
    // The demangler allocates the string it returns, so it is copied into the caller's buffer and
    // freed here; snprintf cuts a name that is too long.
    char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    if (status == 0 && readable) {
        std::snprintf(buffer, size, "%s", readable);
        std::free(readable);
        return buffer;
    }
#endif
    std::snprintf(buffer, size, "%s", name);
    return buffer;
}
#endif

}  // namespace

#if QN_SDK3_CHECKS
void checkFailedAtPin(const char* source, int line, const char* text, const MpBase* plugin,
                      int32_t pinId) {
    char name[160];
    // This relies on checkFailedFormat not returning, because the next statement dereferences
    // plugin.
    if (!plugin) checkFailedFormat(source, line, "%s (a pin not bound with initializePin)", text);
    checkFailedFormat(source, line, "%s (%s, pin %d)", text,
                      className(typeid(*plugin), name, sizeof name), static_cast<int>(pinId));
}
#endif

// ---- MpBase ---------------------------------------------------------------------------

MpBase::MpBase(IMpUnknown* host)
    : curSubProcess_(&MpBase::subProcessPreSleep), saveSubProcess_(&MpBase::subProcessNothing) {
    void* hostInterface = nullptr;
    host->queryInterface(&MP_IID_HOST, &hostInterface);
    host_ = static_cast<IMpHost*>(hostInterface);
}

MpBase::~MpBase() {
    host_->release();
    // The module's members are destroyed before this base destructor runs, so these pointers
    // already dangle. Clearing the map only drops them; no pin may be called from here.
    pins_.clear();
}

int32_t MpBase::queryInterface(const MpGuid* iid, void** returnInterface) {
    if (*iid == MP_IID_UNKNOWN || *iid == MP_IID_PLUGIN) {
        *returnInterface = static_cast<IMpPlugin*>(this);
        // The caller receives a counted reference and owes one release for it.
        addRef();
        return MP_OK;
    }
    *returnInterface = nullptr;
    return MP_UNSUPPORTED;
}

int32_t MpBase::addRef() {
    return ++refCount_;
}

// A new instance starts at count 0, so its creator has to take a reference before anything
// releases one. The count is copied to a local because refCount_ is gone after the delete.
int32_t MpBase::release() {
    const int32_t count = --refCount_;
    if (count == 0) delete this;
    return count;
}

int32_t MpBase::open() {
#if QN_SDK3_CHECKS
    // setStreaming checks this flag, so in builds with checks a module that overrides open must
    // call this version before it announces streaming.
    debugIsOpen_ = true;
#endif
    return MP_OK;
}

int32_t MpBase::setBuffer(int32_t pinId, float* buffer) {
    // Exceptions stop here and become MP_FAIL instead of crossing the interface to the host.
    try {
        auto it = pins_.find(pinId);
        if (it == pins_.end()) return MP_FAIL;
        it->second->setBuffer(buffer);
    } catch (...) {
        return MP_FAIL;
    }
    return MP_OK;
}

void MpBase::runSubBlock(int32_t start, int32_t frames, bool finalSubBlock) {
#if QN_SDK3_REVISION >= 30200
    // The flag is meant for subProcessPreSleep, which may ask for sleep only in the block's last
    // stretch. It is valid during the routine's call and goes back to true afterwards.
    finalSubBlock_ = finalSubBlock;
    (this->*curSubProcess_)(start, frames);
    finalSubBlock_ = true;
#else
    (void)finalSubBlock;
    (this->*curSubProcess_)(start, frames);
#endif
}

namespace {
// Pins of one time stamp's events remembered between the dispatch passes.
constexpr int32_t kGroupCache = 16;
// Pin ids below this are found in pinIndex_.
constexpr int32_t kIndexedIds = 256;

using AudioIn = MpAudioPin<MP_IN>;
using Int32In = MpControlPin<int, MP_IN, MP_INT32>;
}  // namespace

MpPinBase* MpBase::findPin(int32_t pinId) const {
    if (static_cast<uint32_t>(pinId) < pinIndexSize_) return pinIndex_[size_t(pinId)];
    // Every bound id below kIndexedIds is in the index.
    if (static_cast<uint32_t>(pinId) < static_cast<uint32_t>(kIndexedIds)) return nullptr;
    auto it = pins_.find(pinId);
    return it != pins_.end() ? it->second : nullptr;
}

// The qualified calls run exactly the operations the virtual call would reach: dispatch_
// names the pin's dynamic class (see initializePin).
inline void MpBase::preDispatch(MpPinBase* pin, const MpEvent* e) {
    switch (pin->dispatch_) {
        case MpPinBase::DispatchAudioIn: static_cast<AudioIn*>(pin)->AudioIn::preProcessEvent(e); break;
        case MpPinBase::DispatchInt32In: static_cast<Int32In*>(pin)->Int32In::preProcessEvent(e); break;
        default: pin->preProcessEvent(e); break;
    }
}

inline void MpBase::dispatch(MpPinBase* pin, const MpEvent* e) {
    // Neither framework input class overrides processEvent, so the base version is the right one
    // for both. Testing the handler first saves the call for pins bound without one.
    if (pin->dispatch_ == MpPinBase::DispatchVirtual) pin->processEvent(e);
    else if (pin->eventHandler_) pin->MpPinBase::processEvent(e);
}

inline void MpBase::postDispatch(MpPinBase* pin, const MpEvent* e) {
    switch (pin->dispatch_) {
        case MpPinBase::DispatchAudioIn: static_cast<AudioIn*>(pin)->AudioIn::postProcessEvent(e); break;
        case MpPinBase::DispatchInt32In: static_cast<Int32In*>(pin)->Int32In::postProcessEvent(e); break;
        default: pin->postProcessEvent(e); break;
    }
}

// The call without events is the common one: it runs the routine over the block and pays
// nothing of the dispatch below, whose frame (the group cache, the saved registers) it
// would otherwise set up and tear down every block.
int32_t MpBase::process(int32_t count, const MpEvent* events) {
    QN_MP_CHECK_COND("mp_sdk_audio", count > 0);
#if QN_SDK3_CHECKS
    blockPosExact_ = false;
#endif
    if (events) return processEvents(count, events);
    // Outside runSubBlock finalSubBlock_ is always true: the whole block is the final stretch.
    (this->*curSubProcess_)(0, count);
    return MP_OK;
}

int32_t MpBase::processEvents(int32_t count, const MpEvent* events) {
    int32_t start = 0;
    const MpEvent* next_event = events;
    while (next_event) {
        QN_MP_CHECK_COND("mp_sdk_audio", next_event->timeStamp < count);
        // A time stamp at or past count is taken as the block's last sample, and one
        // behind the current position (out of order) as the current position: no
        // routine runs outside the block and the final stretch keeps one sample or more.
        const int32_t t = std::max(start, std::min(next_event->timeStamp, count - 1));
        if (t > start) {
            runSubBlock(start, t - start, false);
            start = t;
        }
#if QN_SDK3_CHECKS
        blockPosExact_ = true;
#endif
        blockPos_ = t;
        const MpEvent* after = next_event->next;
        // A time stamp with one event, the usual case: the three passes in one go, kept
        // in this loop; a group of events goes out of line.
        if (__builtin_expect(!after || after->timeStamp != next_event->timeStamp, 1))
            dispatchOne(next_event);
        else
            after = dispatchGroup(next_event);
        next_event = after;
#if QN_SDK3_CHECKS
        blockPosExact_ = false;
#endif
    }
    runSubBlock(start, count - start, true);
    return MP_OK;
}

// One event on its pin, its three passes by Pin's own operations: Pin is the pin's dynamic
// class (see initializePin), or MpPinBase for virtual calls.
template <class Pin>
inline void MpBase::dispatchOneTo(MpPinBase* base, const MpEvent* e, bool pinsChange) {
    Pin* pin = static_cast<Pin*>(base);
    if constexpr (std::is_same_v<Pin, MpPinBase>) {
        pin->preProcessEvent(e);
        pin->processEvent(e);
    } else {
        pin->Pin::preProcessEvent(e);
        if (pin->eventHandler_) pin->MpPinBase::processEvent(e);
    }
    if (pinsChange) onPinsChanged();
    if constexpr (std::is_same_v<Pin, MpPinBase>)
        pin->postProcessEvent(e);
    else
        pin->Pin::postProcessEvent(e);
}

inline void MpBase::dispatchOne(const MpEvent* e) {
    const int32_t type = e->eventType;
    if (__builtin_expect(type >= EVENT_PIN_VALUE && type <= EVENT_MIDI, 1)) {
        const bool pinsChange = type != EVENT_MIDI;
        MpPinBase* pin = findPin(e->pinId);
        if (__builtin_expect(pin == nullptr, 0)) {
            if (pinsChange) onPinsChanged();
            return;
        }
        switch (pin->dispatch_) {
            case MpPinBase::DispatchAudioIn: dispatchOneTo<AudioIn>(pin, e, pinsChange); break;
            case MpPinBase::DispatchInt32In: dispatchOneTo<Int32In>(pin, e, pinsChange); break;
            default: dispatchOneTo<MpPinBase>(pin, e, pinsChange); break;
        }
    } else if (type == EVENT_GRAPH_START) {
        onGraphStart();
    }
}

const MpEvent* MpBase::dispatchGroup(const MpEvent* first) {
    const int32_t groupStamp = first->timeStamp;
    const MpEvent* groupEnd = first;
    while (groupEnd && groupEnd->timeStamp == groupStamp) groupEnd = groupEnd->next;

    // Each event's pin is looked up once, in pass 1, and kept for passes 2 and 3 (a
    // group larger than the cache looks the rest up again).
    MpPinBase* cached[kGroupCache];
    int32_t index = 0;
    bool pinsChanged = false;
    for (const MpEvent* e = first; e != groupEnd; e = e->next, ++index) {
        MpPinBase* pin = nullptr;
        if (e->eventType >= EVENT_PIN_VALUE && e->eventType <= EVENT_MIDI) {
            pin = findPin(e->pinId);
            if (pin) preDispatch(pin, e);
            if (e->eventType != EVENT_MIDI) pinsChanged = true;
        }
        if (index < kGroupCache) cached[index] = pin;
    }
    index = 0;
    for (const MpEvent* e = first; e != groupEnd; e = e->next, ++index) {
        if (e->eventType >= EVENT_PIN_VALUE && e->eventType <= EVENT_MIDI) {
            MpPinBase* pin = index < kGroupCache ? cached[index] : findPin(e->pinId);
            if (pin) dispatch(pin, e);
        } else if (e->eventType == EVENT_GRAPH_START) {
            onGraphStart();
        }
    }
    if (pinsChanged) onPinsChanged();
    index = 0;
    for (const MpEvent* e = first; e != groupEnd; e = e->next, ++index) {
        if (e->eventType >= EVENT_PIN_VALUE && e->eventType <= EVENT_MIDI) {
            MpPinBase* pin = index < kGroupCache ? cached[index] : findPin(e->pinId);
            if (pin) postDispatch(pin, e);
        }
    }
    return groupEnd;
}

int32_t MpBase::receiveMessage(int32_t id, int32_t size, const void* data) {
    (void)id;
    (void)size;
    (void)data;
    return MP_OK;
}

void MpBase::onMidiMessage(int32_t pinId, const unsigned char* data, int32_t size) {
    (void)pinId;
    (void)data;
    (void)size;
}

void MpBase::onPinsChanged() {}

// An override that does not call this version leaves the output pins unannounced unless it sends
// their first updates itself.
void MpBase::onGraphStart() {
    for (auto& entry : pins_)
        if (entry.second->getDirection() == MP_OUT) entry.second->sendFirstUpdate();
}

void MpBase::initializePin(int32_t pinId, MpPinBase& pin, MpEventHandler handler) {
#if QN_SDK3_CHECKS
    // Reported as the pin's own condition, the way module authors know it.
    if (pin.id_ != -1)
        checkFailed("mp_sdk_audio", __LINE__, "id_ == -1 && \"pin initialized twice?\"");
    // Without checks the first pin keeps the id and the second never hears from the host.
    if (pins_.count(pinId) != 0) {
        char name[160];
        checkFailedFormat("mp_sdk_audio", __LINE__,
                          "pins_.count(pinId) == 0 && \"%s binds two pins to pin id %d: give "
                          "each pin its own id in initializePin, as in the registration text\"",
                          className(typeid(*this), name, sizeof name), static_cast<int>(pinId));
    }
#endif
    pin.id_ = pinId;
    pin.plugin_ = this;
    if (!handler && pin.getDirection() == MP_IN) handler = pin.getDefaultEventHandler();
    pin.eventHandler_ = handler;
    const std::type_info& type = typeid(pin);
    if (type == typeid(AudioIn)) pin.dispatch_ = MpPinBase::DispatchAudioIn;
    else if (type == typeid(Int32In)) pin.dispatch_ = MpPinBase::DispatchInt32In;
    if (pins_.insert({pinId, &pin}).second && pinId >= 0 && pinId < kIndexedIds) {
        if (pinIndex_.size() <= size_t(pinId)) pinIndex_.resize(size_t(pinId) + 1, nullptr);
        pinIndex_[size_t(pinId)] = &pin;
        pinIndexSize_ = static_cast<uint32_t>(pinIndex_.size());
    }
}

int32_t MpBase::getBlockSize() {
    int32_t blockSize = 0;
    host_->getBlockSize(&blockSize);
    return blockSize;
}

float MpBase::getSampleRate() {
    float sampleRate = 0.0f;
    host_->getSampleRate(&sampleRate);
    return sampleRate;
}

int32_t MpBase::getBlockPosition() {
#if QN_SDK3_CHECKS
    QN_MP_CHECK("mp_sdk_audio", blockPosExact_, "ERROR: unspecified block-position.");
#endif
    return blockPos_;
}

void MpBase::resetSleepCounter() {
    sleepCountdown_ = getBlockSize();
}

void MpBase::midiEventHandler(const MpEvent* e) {
    QN_MP_CHECK_COND("mp_sdk_audio", e->eventType == EVENT_MIDI);
    // The payload is in extraData when that is set, otherwise inside the event itself.
    const void* data = e->extraData ? e->extraData : e->inlineData;
    onMidiMessage(e->pinId, static_cast<const unsigned char*>(data), e->dataSize);
}

// Stands in as the saved routine until the module chooses its own, so there is always something to
// call.
void MpBase::subProcessNothing(int32_t bufferOffset, int32_t sampleFrames) {
    (void)bufferOffset;
    (void)sampleFrames;
}

void MpBase::subProcessPreSleep(int32_t bufferOffset, int32_t sampleFrames) {
    for (;;) {
        const bool sleepWanted = (sleepMode_ == -1 && streamingPins_ == 0) || sleepMode_ == 1;
        if (!sleepWanted) {
            setCurrent(saveSubProcess_);
            if (sampleFrames > 0) (this->*curSubProcess_)(bufferOffset, sampleFrames);
            return;
        }
        if (sleepCountdown_ <= 0) {
#if QN_SDK3_REVISION >= 30200
            if (finalSubBlock_) {
                host_->sleep();
                return;
            }
            sleepCountdown_ = sampleFrames;
#else
            if (bufferOffset + sampleFrames == getBlockSize()) host_->sleep();
            return;
#endif
        }
        if (sampleFrames <= 0) return;
        const int32_t n = std::min(sleepCountdown_, sampleFrames);
        sleepCountdown_ -= n;
        sampleFrames -= n;
        (this->*saveSubProcess_)(bufferOffset, n);
        bufferOffset += n;
    }
}

// ---- Pins -----------------------------------------------------------------------------

void MpPinBase::preProcessEvent(const MpEvent* e) {
    (void)e;
}

void MpPinBase::processEvent(const MpEvent* e) {
    if (eventHandler_) (plugin_->*eventHandler_)(e);
}

void MpPinBase::postProcessEvent(const MpEvent* e) {
    (void)e;
}

void MpPinBase::sendPinUpdate(int32_t size, const void* data, int32_t blockPosition) {
    if (blockPosition == -1) {
        QN_MP_EXACT_POSITION(plugin_,
                             "ERROR: Please use - pin.setValue( value, someBufferPosition );");
        // Outside dispatch blockPos_ still holds the last dispatched position, so routines must
        // pass an explicit one.
        blockPosition = plugin_->blockPos_;
    }
    plugin_->host_->setPin(blockPosition, id_, size, data);
}

void MidiInPin::setBuffer(float* buffer) {
    QN_MP_PIN_CHECK("mp_sdk_audio", false, "MIDI pins_ don't have a buffer");
    (void)buffer;
}

// Overridden so that an output does not inherit the MIDI input's default handler.
MpEventHandler MidiOutPin::getDefaultEventHandler() {
    QN_MP_PIN_CHECK("mp_sdk_audio", false, "output pins don't need event handler");
    return nullptr;
}

void MidiOutPin::send(const unsigned char* data, int32_t size, int32_t blockPosition) {
    QN_MP_PIN_CHECK("mp_sdk_audio", blockPosition >= -1,
                    "MIDI Out pin can't use negative timestamps");
    if (blockPosition == -1) {
        QN_MP_EXACT_POSITION(plugin_,
                             "ERROR: Please use - midiPin.send( data, size, someBufferPosition );");
        blockPosition = plugin_->blockPos_;
    }
    plugin_->host_->setPin(blockPosition, id_, size, data);
}

}  // namespace qnmp
