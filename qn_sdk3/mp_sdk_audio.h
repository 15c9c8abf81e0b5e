#pragma once
// Generation-3 plug-in base and pins. A module derives from MpBase, holds its pins as
// members, binds them in its constructor and chooses its processing routine.
//
// Everything here runs on the host's audio thread, one call at a time, except the module
// constructor and destructor, which run on the host thread that creates or releases the
// instance. Compiled with the variant definitions QN_SDK3_REVISION and QN_SDK3_CHECKS.

#include <type_traits>
#include <vector>

#include "mp_sdk_common.h"

#if !defined(QN_SDK3_REVISION) || !defined(QN_SDK3_CHECKS)
#error \
    "mp_sdk_audio.h needs QN_SDK3_REVISION and QN_SDK3_CHECKS (link a qn_sdk3_<revision> library)"
#endif

namespace qnmp {

class MpBase;
class MpPinBase;

// A processing routine: handles samples bufferOffset .. bufferOffset + sampleFrames - 1 of
// every buffer. Called by MpBase::process for each stretch between events.
typedef void (MpBase::*SubProcess_ptr)(int32_t bufferOffset, int32_t sampleFrames);
// A pin's event handler, called in the second dispatch pass with the pin's event.
typedef void (MpBase::*MpEventHandler)(const MpEvent* e);

// ---- Plug-in base ---------------------------------------------------------------------

class MpBase : public IMpPlugin {
public:
    // Create function (host thread): asks host for IMpHost and keeps it until destruction.
    explicit MpBase(IMpUnknown* host);
    MpBase(const MpBase&) = delete;
    MpBase& operator=(const MpBase&) = delete;

    // IMpUnknown (host): MP_IID_UNKNOWN and MP_IID_PLUGIN; release deletes at count 0.
    int32_t MP_STDCALL queryInterface(const MpGuid* iid, void** returnInterface) override;
    int32_t MP_STDCALL addRef() override;
    int32_t MP_STDCALL release() override;

    // IMpPlugin (host).
    int32_t MP_STDCALL open() override;
    // Hands the buffer to the pin bound to pinId; MP_FAIL for an unbound id or on an
    // exception. The buffer stays the host's.
    int32_t MP_STDCALL setBuffer(int32_t pinId, float* buffer) override;
    // Splits the block at the events, dispatches each time stamp's events in three
    // passes, runs the current routine over each stretch.
    int32_t MP_STDCALL process(int32_t count, const MpEvent* events) override;
    int32_t MP_STDCALL receiveMessage(int32_t id, int32_t size, const void* data) override;

    // Last release (host thread): releases IMpHost. The pins are the module's members.
    virtual ~MpBase();

    // For modules to override; called by process during event dispatch (block position
    // -1 is valid there).
    // A MIDI message for a MIDI input pin bound without a handler; data is host memory.
    virtual void onMidiMessage(int32_t pinId, const unsigned char* data, int32_t size);
    // After the events of one time stamp, when any was a value or streaming event.
    virtual void onPinsChanged();
    // EVENT_GRAPH_START: by default every output pin sends its first update.
    virtual void onGraphStart();

    // ---- For module constructors --------------------------------------------------
    // Binds pin to pinId once; inputs without a handler get their default one. The
    // instance does not own the pin.
    void initializePin(int32_t pinId, MpPinBase& pin, MpEventHandler handler = nullptr);
    template <class Module>
    void initializePin(int32_t pinId, MpPinBase& pin, void (Module::*handler)(const MpEvent*)) {
        initializePin(pinId, pin, static_cast<MpEventHandler>(handler));
    }

    // ---- For modules, audio thread or constructor ---------------------------------
    // Chooses the routine; while pre-sleeping only the routine used after waking.
    // The routine pointers are written only when they change: modules choose their
    // routine again on every pin change, and a store of the two-word pointer read back at
    // once by the next choice stalls the load (see chooseSubProcess).
    void setSubProcess(SubProcess_ptr func) {
#if !QN_SDK3_CHECKS
        // The same routine again, the usual case on a pin change: nothing to do.
        if (saveSubProcess_ == func) return;
#endif
        if (runsSaved()) {
            if (saveSubProcess_ != func) {
                setCurrent(func);
                saveSubProcess_ = func;
            }
        } else {
            QN_MP_CHECK_COND("mp_sdk_audio", func != &MpBase::subProcessPreSleep);
            saveSubProcess_ = func;
        }
    }
    template <class Module>
    void setSubProcess(void (Module::*func)(int32_t, int32_t)) {
        setSubProcess(static_cast<SubProcess_ptr>(func));
    }
    SubProcess_ptr getSubProcess() const { return saveSubProcess_; }
    // true: sleep mode 1 (pre-sleep at once); false: sleep mode 0 (never sleep).
    void setAllowSleep(bool allow) {
        if (allow) {
            sleepMode_ = 1;
            if (!preSleeping_) setCurrent(&MpBase::subProcessPreSleep);
        } else {
            sleepMode_ = 0;
        }
    }
    int32_t getBlockSize();      // asks the host
    float getSampleRate();       // asks the host
    int32_t getBlockPosition();  // time stamp of the events being dispatched
    // Arms the pre-sleep countdown with one block size of samples.
    void resetSleepCounter();
    // Input pins, when their streaming state changes: counts and chooses the routine.
    void updateStreamingCount(bool isStreaming) {
        streamingPins_ += isStreaming ? 1 : -1;
        chooseSubProcess();
    }

    // Default handler of MIDI input pins: passes the message to onMidiMessage.
    void midiEventHandler(const MpEvent* e);

    // Framework routines.
    void subProcessNothing(int32_t bufferOffset, int32_t sampleFrames);
    // Runs the module's routine until the countdown is spent, then asks to sleep.
    void subProcessPreSleep(int32_t bufferOffset, int32_t sampleFrames);

private:
    friend class MpPinBase;
    template <int32_t direction>
    friend class MpAudioPin;
    friend class MidiOutPin;

    // Pre-sleep when nothing streams or sleep mode is 1, else the module's routine.
    // Written only on a change: the pointer is two words, copied as one wide store, and
    // reading it back soon after as two narrow loads waits for that store to retire.
    // The current routine is always the pre-sleep one or the saved one, so preSleeping_
    // tells which, without comparing two-word pointers on every event.
    void chooseSubProcess() {
        if (streamingPins_ == 0 || sleepMode_ == 1) {
            if (!preSleeping_) setCurrent(&MpBase::subProcessPreSleep);
        } else if (!runsSaved()) {
            setCurrent(saveSubProcess_);
        }
    }
    void setCurrent(SubProcess_ptr func) {
        curSubProcess_ = func;
        preSleeping_ = func == &MpBase::subProcessPreSleep;
    }
    // curSubProcess_ == saveSubProcess_, from the flag where that settles it.
    bool runsSaved() const {
        return !preSleeping_ || saveSubProcess_ == &MpBase::subProcessPreSleep;
    }
    void runSubBlock(int32_t start, int32_t frames, bool finalSubBlock);
    // process for a block with events: the stretches between them and their dispatch.
    __attribute__((noinline)) int32_t processEvents(int32_t count, const MpEvent* events);
    // One time stamp's events: a single event, or a group (returns the event after it).
    void dispatchOne(const MpEvent* e);
    template <class Pin>
    void dispatchOneTo(MpPinBase* pin, const MpEvent* e, bool pinsChange);
    __attribute__((noinline)) const MpEvent* dispatchGroup(const MpEvent* first);
    // The pin bound to pinId, or null.
    MpPinBase* findPin(int32_t pinId) const;
    // One event's pass 1, 2 or 3 on its pin.
    void preDispatch(MpPinBase* pin, const MpEvent* e);
    void dispatch(MpPinBase* pin, const MpEvent* e);
    void postDispatch(MpPinBase* pin, const MpEvent* e);

#if QN_SDK3_CHECKS
    bool debugIsOpen_ = false;
#endif
    int32_t refCount_ = 0;
    IMpHost* host_ = nullptr;
    std::map<int32_t, MpPinBase*> pins_;  // not owned: members of the module
    SubProcess_ptr curSubProcess_;
    SubProcess_ptr saveSubProcess_;
    bool preSleeping_ = true;  // curSubProcess_ is subProcessPreSleep
    int32_t blockPos_ = 0;
    int32_t sleepCountdown_ = 0;
    int32_t streamingPins_ = 0;  // streaming audio pins, inputs and outputs
    int32_t sleepMode_ = -1;     // -1 automatic, 0 never, 1 always
#if QN_SDK3_CHECKS
    bool blockPosExact_ = true;
#endif
#if QN_SDK3_REVISION >= 30200
    bool finalSubBlock_ = true;
#endif
    // pins_ again, indexed by id for the small ids modules use, so that dispatch finds a
    // pin without walking the tree; larger ids are looked up in pins_.
    std::vector<MpPinBase*> pinIndex_;
    uint32_t pinIndexSize_ = 0;  // pinIndex_.size(), read on every event
};

// Create function for registerPlugin: registerPlugin(MP_SUB_TYPE_AUDIO, u"id",
// &createPlugin<MyModule>). MyModule's constructor takes the host object.
template <class Module>
IMpUnknown* createPlugin(IMpUnknown* host) {
    return static_cast<IMpPlugin*>(new Module(host));
}

// Checks inside a pin's operations: the report ends with the module's class and the pin
// id, "(MyModule, pin 3)".
#if QN_SDK3_CHECKS
[[noreturn]] void checkFailedAtPin(const char* source, int line, const char* text,
                                   const MpBase* plugin, int32_t pinId);
#define QN_MP_PIN_CHECK(source, cond, message) \
    ((cond)                                    \
         ? (void)0                             \
         : ::qnmp::checkFailedAtPin(source, __LINE__, #cond " && \"" message "\"", plugin_, id_))
#else
#define QN_MP_PIN_CHECK(source, cond, message) ((void)0)
#endif

// Block position -1 stands for the time stamp being dispatched.
#if QN_SDK3_CHECKS
#define QN_MP_EXACT_POSITION(plugin, message) \
    QN_MP_PIN_CHECK("mp_sdk_audio", plugin->blockPosExact_, message)
#else
#define QN_MP_EXACT_POSITION(plugin, message) ((void)0)
#endif

// ---- Pins -----------------------------------------------------------------------------
// Members of the module, bound once in its constructor, touched on the audio thread.

class MpPinBase {
public:
    MpPinBase() = default;
    MpPinBase(const MpPinBase&) = delete;
    MpPinBase& operator=(const MpPinBase&) = delete;

    virtual ~MpPinBase() = default;
    // MpBase::setBuffer (host, between blocks): audio pins keep the host's buffer.
    virtual void setBuffer(float* buffer) = 0;
    // MpBase::process, for each event for this pin: pass 1, 2 and 3.
    virtual void preProcessEvent(const MpEvent* e);
    virtual void processEvent(const MpEvent* e);  // calls the event handler, if any
    virtual void postProcessEvent(const MpEvent* e);
    virtual int32_t getDatatype() = 0;
    virtual int32_t getDirection() = 0;
    // initializePin, for inputs bound without a handler.
    virtual MpEventHandler getDefaultEventHandler() = 0;
    // onGraphStart, for outputs: announce the initial state to the host.
    virtual void sendFirstUpdate() = 0;

    int32_t getId() const { return id_; }
    // An output value to the host at blockPosition (-1: the dispatched time stamp).
    void sendPinUpdate(int32_t size, const void* data, int32_t blockPosition = -1);

protected:
    friend class MpBase;

    // How dispatch reaches the pin's event operations: through the virtual table, or,
    // for a pin that is exactly one of the framework's input classes, by a direct call
    // of that class's own operations (the same code, without three indirect calls).
    enum Dispatch : uint8_t { DispatchVirtual, DispatchAudioIn, DispatchInt32In };

    int32_t id_ = -1;
    MpBase* plugin_ = nullptr;
    MpEventHandler eventHandler_ = nullptr;
    Dispatch dispatch_ = DispatchVirtual;
};

template <int32_t direction>
class MpAudioPin : public MpPinBase {
    static_assert(direction == MP_IN || direction == MP_OUT, "MP_IN or MP_OUT");

public:
    void setBuffer(float* buffer) override { buffer_ = buffer; }
    void preProcessEvent(const MpEvent* e) override;
    void postProcessEvent(const MpEvent* e) override {
        if (e->eventType == EVENT_PIN_STREAMING_START || e->eventType == EVENT_PIN_STREAMING_STOP)
            isUpdated_ = false;
    }
    int32_t getDatatype() override { return MP_AUDIO; }
    int32_t getDirection() override { return direction; }
    MpEventHandler getDefaultEventHandler() override { return nullptr; }
    void sendFirstUpdate() override;
    virtual void setValueRaw(int32_t size, const void* data) {
        QN_MP_PIN_CHECK("mp_sdk_audio", false, "Audio-rate pins_ don't support setValueRaw");
        (void)size;
        (void)data;
    }

    // The host's samples for this block; modules read and write them directly.
    float* getBuffer() const { return buffer_; }
    // One sample; -1 means the dispatched time stamp.
    float getValue(int32_t bufferPos = -1) const;
    bool isStreaming() const { return streaming_; }
    bool isUpdated() const { return isUpdated_; }  // between pass 1 and pass 3 only
    // Output pins: announces a streaming change to the host (-1: the dispatched time
    // stamp) and keeps the sleep bookkeeping.
    void setStreaming(bool isStreaming, int32_t blockPosition = -1);

private:
    __attribute__((noinline)) void streamingChanged(bool newState) {
        streaming_ = newState;
        plugin_->updateStreamingCount(newState);
    }

    float* buffer_ = nullptr;
    bool streaming_ = false;
    bool isUpdated_ = false;
};

template <typename T, int32_t datatype>
class MpControlPinBase : public MpPinBase {
    // The datatype says what the host sends; the value type must hold exactly that.
    static_assert(datatype != MP_AUDIO,
                  "an audio pin is MpAudioPin<MP_IN> or MpAudioPin<MP_OUT>, not a control pin "
                  "with MP_AUDIO");
    static_assert(datatype != MP_MIDI,
                  "a MIDI pin is MidiInPin or MidiOutPin, not a control pin with MP_MIDI");
    static_assert(datatype != MP_INT32 ||
                      (std::is_integral_v<T> && !std::is_same_v<T, bool> && sizeof(T) == 4),
                  "an MP_INT32 control pin holds a 32-bit integer: MpControlPin<int, direction, "
                  "MP_INT32>");

public:
    void setBuffer(float* buffer) override {
        QN_MP_PIN_CHECK("mp_sdk_audio", false, "Control-rate pins_ don't have a buffer");
        (void)buffer;
    }
    void preProcessEvent(const MpEvent* e) override {
        if (e->eventType != EVENT_PIN_VALUE) return;
        setValueRaw(e->dataSize, e->extraData ? e->extraData : e->inlineData);
        isUpdated_ = true;
    }
    void postProcessEvent(const MpEvent* e) override {
        if (e->eventType == EVENT_PIN_VALUE) isUpdated_ = false;
    }
    int32_t getDatatype() override { return datatype; }
    MpEventHandler getDefaultEventHandler() override { return nullptr; }
    void sendFirstUpdate() override { sendPinUpdate(getSize(), getRawData(), -1); }
    virtual void setValueRaw(int32_t size, const void* data) {
#if QN_SDK3_CHECKS
        if (static_cast<size_t>(size) != sizeof(T))
            checkFailedAtPin("mp_sdk_common", __LINE__,
                             "size == sizeof(T) && \"check pin datatype matches XML\"", plugin_,
                             id_);
#endif
        copyPinValue(value_, size, data);
    }
    virtual int32_t getSize() {
        return static_cast<int32_t>(sizeof(T));
    }
    virtual const void* getRawData() {
        return &value_;
    }

    const T& getValue() const {
        return value_;
    }
    bool isUpdated() const {
        return isUpdated_;
    }

protected:
    T value_{};
    bool isUpdated_ = false;
};

template <typename T, int32_t direction, int32_t datatype>
class MpControlPin : public MpControlPinBase<T, datatype> {
    static_assert(direction == MP_IN || direction == MP_OUT, "MP_IN or MP_OUT");

public:
    int32_t getDirection() override { return direction; }
    // Output pins: stores the value and sends it to the host.
    void setValue(const T& value, int32_t blockPosition = -1) {
        static_assert(direction == MP_OUT, "setValue is for output pins");
        this->value_ = value;
        this->sendPinUpdate(static_cast<int32_t>(sizeof(T)), &this->value_, blockPosition);
    }
};

class MidiInPin : public MpPinBase {
public:
    void setBuffer(float* buffer) override;
    int32_t getDatatype() override { return MP_MIDI; }
    int32_t getDirection() override { return MP_IN; }
    MpEventHandler getDefaultEventHandler() override { return &MpBase::midiEventHandler; }
    void sendFirstUpdate() override {}
};

class MidiOutPin : public MidiInPin {
public:
    int32_t getDirection() override { return MP_OUT; }
    MpEventHandler getDefaultEventHandler() override;
    // A MIDI message to the host at blockPosition (-1: the dispatched time stamp); the
    // host copies data during the call.
    virtual void send(const unsigned char* data, int32_t size, int32_t blockPosition = -1);
};

// ---- Audio pin bodies (compiled in the module's translation unit) --------------------

template <int32_t direction>
void MpAudioPin<direction>::preProcessEvent(const MpEvent* e) {
    if constexpr (direction == MP_IN) {
        if (e->eventType != EVENT_PIN_STREAMING_START && e->eventType != EVENT_PIN_STREAMING_STOP)
            return;
        isUpdated_ = true;
        const bool newState = e->eventType == EVENT_PIN_STREAMING_START;
        // Most events repeat the state; the change is kept out of line so that dispatch
        // inlines the rest.
        if (newState != streaming_) streamingChanged(newState);
    } else {
        QN_MP_PIN_CHECK("mp_sdk_audio", false, "illegal call on output pins");
        (void)e;
    }
}

template <int32_t direction>
void MpAudioPin<direction>::sendFirstUpdate() {
    if constexpr (direction == MP_OUT) {
        setStreaming(true, -1);
    } else {
        QN_MP_PIN_CHECK("mp_sdk_audio", false, "can't setStreaming() on an INPUT pin.");
    }
}

template <int32_t direction>
float MpAudioPin<direction>::getValue(int32_t bufferPos) const {
    if (bufferPos < 0) {
        QN_MP_EXACT_POSITION(plugin_, "ERROR: Please use - pin.getValue( someBufferPosition );");
        bufferPos = plugin_->blockPos_;
    }
    QN_MP_PIN_CHECK("mp_sdk_audio", bufferPos < plugin_->getBlockSize(),
                    "ERROR: Don't access past end of buffer");
    return buffer_[bufferPos];
}

template <int32_t direction>
void MpAudioPin<direction>::setStreaming(bool isStreaming, int32_t blockPosition) {
    static_assert(direction == MP_OUT, "setStreaming is for output pins");
    QN_MP_PIN_CHECK("mp_sdk_audio", plugin_,
                    "Don't forget initializePin() in your DSP class constructor for each pin");
#if QN_SDK3_CHECKS
    QN_MP_PIN_CHECK("mp_sdk_audio", plugin_->debugIsOpen_,
                    "Can't setStreaming() until after module open().");
#endif
    if (blockPosition == -1) {
        QN_MP_EXACT_POSITION(
            plugin_, "ERROR: Please use - pin.setStreaming( isStreaming, someBufferPosition );");
        blockPosition = plugin_->blockPos_;
    }
    QN_MP_PIN_CHECK("mp_sdk_audio", blockPosition >= 0 && blockPosition < plugin_->getBlockSize(),
                    "block posistion must be within current block");
#if QN_SDK3_REVISION >= 30200
    if (isStreaming != streaming_) {
        streaming_ = isStreaming;
        plugin_->updateStreamingCount(isStreaming);
    }
    if (!streaming_) plugin_->resetSleepCounter();
    plugin_->host_->setPinStreaming(blockPosition, id_, streaming_ ? 1 : 0);
#else
    // Repeating a streaming state that the routine already runs for, the usual case, changes
    // nothing of the instance: only the host hears of it. (This pin counts among the
    // streaming ones, and sleep mode 1 always runs the pre-sleep routine.)
    MpBase* const plugin = plugin_;
    if (isStreaming && streaming_ && !plugin->preSleeping_) {
        plugin->host_->setPinStreaming(blockPosition, id_, 1);
        return;
    }
    const bool changed = isStreaming != streaming_;
    streaming_ = isStreaming;
    plugin_->host_->setPinStreaming(blockPosition, id_, streaming_ ? 1 : 0);
    if (changed) plugin_->streamingPins_ += isStreaming ? 1 : -1;
    plugin_->chooseSubProcess();
    // A stop always re-arms, so the routine writes one more block even while another pin
    // still streams and the module then allows sleep.
    if (!isStreaming || plugin_->preSleeping_) plugin_->resetSleepCounter();
#endif
}

}  // namespace qnmp
