#pragma once
// The host rules every instance is driven by, whatever its generation: the announcements at
// the start, values handed over, an instance that asked to sleep or idle not called until the
// next event while its outputs hold their level, guard zones and the write check. Part of
// host/any_plugin.h; each generation's driver is made by its AnyPlugin.

#include <cstdint>
#include <utility>
#include <vector>

#include "plugin_description.h"

namespace qn::host {

// An instance set up and driven as the host application does. Values are in what the pin
// carries (audio: sample units). Use:
//   setStreaming / setValue for inputs (before start; unnamed inputs stay static at their
//   default) -> start() -> per block: write the streaming inputs' samples into
//   inputBuffer(pin)[0, count), queue changes for the block (offsets within it), process(count),
//   read outputBuffer(pin)[0, count).
class InstanceDriver {
public:
    virtual ~InstanceDriver() = default;
    InstanceDriver(const InstanceDriver&) = delete;
    InstanceDriver& operator=(const InstanceDriver&) = delete;

    const PluginDescription& description() const { return description_; }
    int32_t blockSize() const { return blockSize_; }
    float sampleRate() const { return sampleRate_; }

    // Before start(). False (nothing changes) for pins that are not inputs / not audio.
    bool setStreaming(int32_t pin);
    bool setValue(int32_t pin, double value);

    // Hands the values over and queues the initial announcements for sample 0 (process
    // calls it when nobody did).
    virtual void start() = 0;

    // One block long. Inputs: streaming pins' samples are the caller's to write; static
    // pins are filled by the driver. Null for pins without a buffer.
    virtual float* inputBuffer(int32_t pin) = 0;
    virtual const float* outputBuffer(int32_t pin) const = 0;

    // Changes within the next block, 0 <= offset < count of that block, in any order.
    // A value for an audio pin makes it static at that level from offset on.
    bool changeValue(int32_t offset, int32_t pin, double value);
    bool startStreaming(int32_t offset, int32_t pin);

    // One block of count samples (1..blockSize). An instance asleep or idle with nothing
    // queued is not called; its outputs hold their last level.
    void process(int32_t count) { process(count, end_); }
    // The same, from: the samples of every block before this one (the caller's position, as
    // samplesProcessed() would give it), so that a block passed over costs the driver no
    // count of its own.
    void process(int32_t count, int64_t from) {
        // A whole block once such an instance's outputs hold their level over the whole
        // buffer and the last block's record is cleared: nothing to write, nothing to tell
        // it. Only where it ends is kept; the counts and the generation's clock catch up on
        // these blocks in one step before anything else is done.
        if (count == quietCount_) {
            end_ = from + count;
            return;
        }
        processBlock(count);
    }
    // Room made now for this many queued changes and host calls per block, so that process
    // allocates nothing while a block stays within it (a real-time host calls it once,
    // before its audio thread runs the instance).
    void reserve(int32_t events);

    // Whether the instance was asleep or idle at the end of the last block, and how many
    // samples so far it was not processed for that reason.
    virtual bool asleep() const = 0;
    int64_t asleepSamples() const { return asleepSamples_ + (end_ - samples_); }
    // Driven so far, asleep ones included.
    int64_t samplesProcessed() const { return end_; }

    // What the instance announces. The sample (from the start) from which every audio
    // output has been announced not streaming (generation 3: setPinStreaming false;
    // generation 2: ST_STATIC or ST_CHANGE_ONCE), or -1 while one streams or has not been
    // announced.
    int64_t outputsStaticSince() const;
    // Every announcement of an audio output in the last block, in the order the instance
    // made it: streaming or not (generation 2: ST_STATIC and ST_CHANGE_ONCE are not
    // streaming) from the sample at (from the start; it may lie past the block's end). A host
    // that wires outputs to inputs hands each on at its sample.
    struct Announcement {
        int32_t pin;
        bool streaming;
        int64_t at;
    };
    const std::vector<Announcement>& announcements() const { return announcements_; }
    // Whether the instance asked to sleep (generation 3) or idle (generation 2) in the last
    // block it was called for.
    bool askedToSleep() const { return askedToSleep_; }
    // Keep calling an instance after it asked to sleep or idle, as a host that does not
    // honour the request (default: false, as the host application).
    void setKeepCalling(bool keep);

    // Made with guard zones (AnyPlugin::setGuardSamples): whether a guard around an audio
    // pin's buffer no longer holds its pattern, with the pin and the element (negative:
    // before the buffer; blockSize() and up: after it).
    bool guardBroken(int32_t* pin, int32_t* where);

    // On: before each call the samples an output's plug-in must write hold a pattern no
    // arithmetic gives (host/guard_zone.h), and afterwards unwritten() tells the first one
    // left. The plug-in writes every sample of the call for each output, except where the
    // output has been announced not streaming for a block size already (from then on the
    // host's buffer holds the level) and in stretches it is not called for (asleep, idle,
    // and the call in which a generation-3 instance asks to sleep while an output is still
    // announced streaming: its framework stops running the routine where the countdown ran
    // out, which the host cannot see). Samples it need not write get the held level.
    void setWriteCheck(bool on) { writeCheck_ = on; }
    // In the last block: the output pin and the sample within the call.
    bool unwritten(int32_t* pin, int32_t* sample) const {
        if (unwrittenPin_ < 0) return false;
        *pin = unwrittenPin_;
        *sample = unwrittenAt_;
        return true;
    }
    // With the write check, in the last block: a static input (static through the whole call)
    // whose buffer no longer held its level after the call, the pin and the first sample.
    // A plug-in that writes its own input would read that, not the level, where the host
    // does not fill its static inputs before every call (setStaticInputsKept).
    bool inputWritten(int32_t* pin, int32_t* sample) const {
        if (writtenPin_ < 0) return false;
        *pin = writtenPin_;
        *sample = writtenAt_;
        return true;
    }

    // On: the caller writes an input's buffer only while that input streams (render and
    // bench do), so a static input's buffer, once filled with its level, keeps it, and is
    // filled again only where the level changes or the input stops streaming. Off (the
    // default): filled before every call, for a caller that writes every wired input's
    // buffer each block, static or not. The write check fills before every call either way.
    void setStaticInputsKept(bool on) {
        inputsKept_ = on;
        for (InputState& s : inputs_) s.whole = false;
    }

protected:
    struct Change {
        int32_t offset;
        int32_t pin;
        bool streaming;  // true: starts streaming; false: static at value
        double value;
        bool wasStreaming;  // the pin's state just before (filled in by process)
    };
    struct InputState {
        int32_t pin;
        bool audio;
        bool streaming = false;
        double value = 0.0;
        float* buffer = nullptr;  // audio inputs, once resolved
        bool whole = false;       // static, and its level fills the whole buffer
    };
    struct OutputState {
        int32_t pin;
        float* buffer;
        float held;  // the last level
        bool streaming = true;  // as the instance last announced it (not yet: streaming)
        int64_t since = 0;      // the sample of that announcement
        bool filled = false;    // the block being run was filled with held before the call
    };

    InstanceDriver(PluginDescription description, int32_t blockSize, float sampleRate);
    InputState* input(int32_t pin);
    // process for every block but those it passes over on its own.
    void processBlock(int32_t count);
    // Static audio inputs' buffers for the block, walking the queued changes. Outputs get
    // their held level where the plug-in may leave samples unwritten that the host cannot
    // point to afterwards: an output announced not streaming, and every output of an
    // instance whose framework may stop mid-call unseen (stopsUnseen). With the write check,
    // the pattern where the plug-in owes samples and the level elsewhere.
    void prepareBuffers(int32_t count);
    // After the call, without the write check: the held level in the stretches the instance
    // was not called for, in the outputs prepareBuffers left alone.
    void holdWhereNotCalled();
    // After the call, with the write check on: notes the first output sample left unwritten
    // where the plug-in owed it, and puts the held level in place of the pattern.
    void findUnwritten(int32_t count);
    virtual void runBlock(int32_t count, const std::vector<Change>& changes) = 0;
    // The buffers stay where they are for the instance's life: looked up once.
    void resolveBuffers();
    // setKeepCalling changed keepCalling_.
    virtual void keepCallingChanged() {}
    // A block for which the instance, asleep or idle with nothing queued, is not called:
    // only the bookkeeping of the samples passed over.
    virtual void passAsleep(int32_t count) = 0;
    // reserve(): the generation's own queues.
    virtual void reserveEvents(size_t count) = 0;
    // The blocks process passed over on its own, samples in all and last the length of the
    // last one, before the instance is next given anything: the generation's bookkeeping
    // beyond the counts.
    virtual void catchUp(int64_t samples, int32_t last) {
        (void)samples;
        (void)last;
    }
    // An output's announcement at a sample from the start.
    void noteOutputStreaming(int32_t pin, bool streaming, int64_t at);
    // Whether the call about to be made may leave samples of an output announced streaming
    // unwritten at places the host cannot see afterwards (so that it holds the level in the
    // whole block before the call).
    virtual bool stopsUnseen() const = 0;
    // A stretch of the block being run that the instance was not called for.
    void notCalled(int32_t start, int32_t count) { notCalled_.push_back({start, count, true}); }
    // A stretch it was called for, where its routine may have stopped unseen: only the write
    // check excuses it.
    void mayNotHaveRun(int32_t start, int32_t count) { notCalled_.push_back({start, count, false}); }

    PluginDescription description_;
    int32_t blockSize_;
    float sampleRate_;
    std::vector<InputState> inputs_;   // every input pin, in pin order
    std::vector<Change> changes_;      // for the next block, sorted by offset
    std::vector<OutputState> outputs_;  // audio outputs, in pin order
    bool resolved_ = false;
    int64_t asleepSamples_ = 0;
    int64_t samples_ = 0;  // before the block being run (caught up), as far as counted
    bool started_ = false;
    int32_t guard_ = 0;
    bool askedToSleep_ = false;
    bool keepCalling_ = false;
    bool writeCheck_ = false;
    struct Stretch {
        int32_t start, count;
        bool seen;  // not called at all (notCalled), rather than maybe stopped (mayNotHaveRun)
    };
    std::vector<Stretch> notCalled_;
    std::vector<Announcement> announcements_;  // in the last block
    int32_t unwrittenPin_ = -1, unwrittenAt_ = 0;
    int32_t writtenPin_ = -1, writtenAt_ = 0;
    bool inputsKept_ = false;
    // After the call, with the write check on: notes the first static input sample the
    // plug-in changed (inputWritten).
    void findWrittenInputs(int32_t count);
    // The outputs' buffers hold their level over the whole block since the instance was
    // last called: asleep blocks leave them alone.
    bool holding_ = false;
    // asleep() as the last block left it (or setKeepCalling changed it): the next block
    // with nothing queued is passed over.
    bool passOver_ = false;
    // Passed over and holding, nothing queued, the last block's record (announcements,
    // stretches, unwritten) cleared: blockSize_, and process passes whole blocks over
    // inline; else 0, which no count is.
    int32_t quietCount_ = 0;
    // The end of the last block driven; past samples_ by the whole blocks process passed
    // over inline since the counts last caught up.
    int64_t end_ = 0;
    // The counts and the generation's clock as if each of those blocks had been processed.
    void catchUpQuiet();
};

}  // namespace qn::host
