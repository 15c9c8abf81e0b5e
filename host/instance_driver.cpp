#include "instance_driver.h"

#include <algorithm>
#include <cstring>

#include "conversions.h"
#include "guard_zone.h"

namespace qn::host {

InstanceDriver::InstanceDriver(PluginDescription description, int32_t blockSize, float sampleRate)
    : description_(std::move(description)), blockSize_(blockSize), sampleRate_(sampleRate) {
    for (const PinDescription& p : description_.pins) {
        if (!p.input) continue;
        InputState s;
        s.pin = p.number;
        s.audio = p.audio();
        s.value = p.defaultValue;
        inputs_.push_back(s);
    }
}

InstanceDriver::InputState* InstanceDriver::input(int32_t pin) {
    for (InputState& s : inputs_)
        if (s.pin == pin) return &s;
    return nullptr;
}

bool InstanceDriver::setStreaming(int32_t pin) {
    InputState* s = input(pin);
    if (started_ || s == nullptr || !s->audio) return false;
    s->streaming = true;
    return true;
}

bool InstanceDriver::setValue(int32_t pin, double value) {
    InputState* s = input(pin);
    if (started_ || s == nullptr) return false;
    s->streaming = false;
    s->value = value;
    return true;
}

bool InstanceDriver::changeValue(int32_t offset, int32_t pin, double value) {
    InputState* s = input(pin);
    if (s == nullptr || offset < 0 || offset >= blockSize_) return false;
    changes_.push_back(Change{offset, pin, false, value, false});
    quietCount_ = 0;
    return true;
}

bool InstanceDriver::startStreaming(int32_t offset, int32_t pin) {
    InputState* s = input(pin);
    if (s == nullptr || !s->audio || offset < 0 || offset >= blockSize_) return false;
    changes_.push_back(Change{offset, pin, true, 0.0, false});
    quietCount_ = 0;
    return true;
}

void InstanceDriver::resolveBuffers() {
    for (InputState& s : inputs_) s.buffer = s.audio ? inputBuffer(s.pin) : nullptr;
    outputs_.clear();
    for (const PinDescription* p : description_.audioOutputs())
        outputs_.push_back(OutputState{p->number, const_cast<float*>(outputBuffer(p->number)), 0.0f});
    resolved_ = true;
}

int64_t InstanceDriver::outputsStaticSince() const {
    int64_t since = 0;
    if (outputs_.empty()) return -1;
    for (const OutputState& o : outputs_) {
        if (o.streaming) return -1;
        since = std::max(since, o.since);
    }
    return since;
}

void InstanceDriver::noteOutputStreaming(int32_t pin, bool streaming, int64_t at) {
    if (!resolved_) resolveBuffers();
    for (OutputState& o : outputs_)
        if (o.pin == pin) {
            o.streaming = streaming;
            o.since = at;
            announcements_.push_back(Announcement{pin, streaming, at});
        }
}

void InstanceDriver::setKeepCalling(bool keep) {
    keepCalling_ = keep;
    keepCallingChanged();
    passOver_ = started_ && resolved_ && asleep();
    quietCount_ = 0;
}

bool InstanceDriver::guardBroken(int32_t* pin, int32_t* where) {
    if (guard_ <= 0) return false;
    if (!resolved_) resolveBuffers();
    for (const InputState& s : inputs_)
        if (s.buffer && qn::host::guardBroken(s.buffer, blockSize_, guard_, where)) {
            *pin = s.pin;
            return true;
        }
    for (const OutputState& o : outputs_)
        if (o.buffer && qn::host::guardBroken(o.buffer, blockSize_, guard_, where)) {
            *pin = o.pin;
            return true;
        }
    return false;
}

void InstanceDriver::prepareBuffers(int32_t count) {
    // By offset, equal ones in the order queued; an insertion sort takes no buffer, as
    // std::stable_sort would.
    for (size_t k = 1; k < changes_.size(); ++k)
        for (size_t i = k; i > 0 && changes_[i - 1].offset > changes_[i].offset; --i)
            std::swap(changes_[i - 1], changes_[i]);
    for (InputState& s : inputs_) {
        float* buffer = s.buffer;
        int32_t pos = 0;
        bool changed = false;
        for (Change& c : changes_) {
            if (c.pin != s.pin || c.offset >= count) continue;
            if (buffer && !s.streaming)
                std::fill(buffer + pos, buffer + c.offset, toSample(s.value));
            c.wasStreaming = s.streaming;
            s.streaming = c.streaming;
            if (!c.streaming) s.value = c.value;
            pos = c.offset;
            changed = true;
        }
        if (!buffer || s.streaming || changed || !inputsKept_ || writeCheck_) {
            if (buffer && !s.streaming) std::fill(buffer + pos, buffer + count, toSample(s.value));
            s.whole = false;
        } else if (!s.whole) {
            // The rest of the buffer too, so that the level holds for every later block.
            std::fill(buffer, buffer + blockSize_, toSample(s.value));
            s.whole = true;
        }
    }
    if (!changes_.empty())
        changes_.erase(std::remove_if(changes_.begin(), changes_.end(),
                                      [count](const Change& c) { return c.offset >= count; }),
                       changes_.end());
    // An instance that writes nothing (asleep, idle, or a routine that leaves a static
    // output alone) leaves the level it had. A streaming output the plug-in writes in full
    // wherever it is called, and the stretches it is not called for are known afterwards.
    const bool unseen = stopsUnseen();
    for (OutputState& o : outputs_) {
        o.filled = o.buffer && (writeCheck_ || !o.streaming || unseen);
        if (!o.filled) continue;
        int32_t owed = 0;  // samples from the start of the call the plug-in must write
        if (writeCheck_)
            owed = o.streaming ? count
                               : int32_t(std::clamp<int64_t>(o.since + blockSize_ - samples_, 0, count));
        std::fill(o.buffer, o.buffer + owed, unwrittenValue());
        std::fill(o.buffer + owed, o.buffer + count, o.held);
    }
}

void InstanceDriver::holdWhereNotCalled() {
    for (const Stretch& s : notCalled_) {
        if (!s.seen) continue;
        for (OutputState& o : outputs_)
            if (o.buffer && !o.filled) std::fill(o.buffer + s.start, o.buffer + s.start + s.count, o.held);
    }
}

void InstanceDriver::findUnwritten(int32_t count) {
    for (OutputState& o : outputs_) {
        if (!o.buffer) continue;
        for (int32_t i = 0; i < count; ++i) {
            if (!isUnwritten(&o.buffer[i])) continue;
            bool called = true;
            for (const Stretch& s : notCalled_)
                if (i >= s.start && i < s.start + s.count) called = false;
            if (called && unwrittenPin_ < 0) {
                unwrittenPin_ = o.pin;
                unwrittenAt_ = i;
            }
            o.buffer[i] = o.held;  // what a host would have had there: the level before
        }
    }
}

void InstanceDriver::findWrittenInputs(int32_t count) {
    for (const InputState& s : inputs_) {
        if (!s.buffer || s.streaming || writtenPin_ >= 0) continue;
        bool changed = false;
        for (const Change& c : changes_) changed = changed || c.pin == s.pin;
        if (changed) continue;
        const float level = toSample(s.value);
        for (int32_t i = 0; i < count; ++i)
            if (std::memcmp(&s.buffer[i], &level, sizeof level) != 0) {
                writtenPin_ = s.pin;
                writtenAt_ = i;
                break;
            }
    }
}

void InstanceDriver::reserve(int32_t events) {
    const size_t count = size_t(std::max(events, 1));
    if (!resolved_) resolveBuffers();
    changes_.reserve(count);
    notCalled_.reserve(count);
    announcements_.reserve(count + outputs_.size());
    reserveEvents(count);
}

void InstanceDriver::catchUpQuiet() {
    const int64_t samples = end_ - samples_;
    catchUp(samples, blockSize_);
    asleepSamples_ += samples;
    samples_ = end_;
}

void InstanceDriver::processBlock(int32_t count) {
    if (count <= 0 || count > blockSize_) return;
    // A position that went back is no block passed over.
    if (end_ > samples_) catchUpQuiet();
    end_ = samples_;
    notCalled_.clear();
    announcements_.clear();
    unwrittenPin_ = -1;
    writtenPin_ = -1;
    // Asleep or idle with nothing queued: not called, so nothing writes a buffer. The
    // outputs are set to their held level once, over the whole block, and then left; the
    // static inputs are seen to when the instance is next called.
    if (passOver_ && changes_.empty()) {
        if (!holding_) {
            for (OutputState& o : outputs_)
                if (o.buffer) std::fill(o.buffer, o.buffer + blockSize_, o.held);
            holding_ = true;
        }
        passAsleep(count);
        samples_ += count;
        end_ = samples_;
        quietCount_ = blockSize_;
        return;
    }
    holding_ = false;
    quietCount_ = 0;
    if (!started_) start();
    if (!resolved_) resolveBuffers();
    prepareBuffers(count);
    runBlock(count, changes_);
    if (writeCheck_) {
        findUnwritten(count);
        findWrittenInputs(count);
    } else if (!notCalled_.empty()) holdWhereNotCalled();
    passOver_ = asleep();
    for (OutputState& o : outputs_)
        if (o.buffer) o.held = o.buffer[count - 1];
    samples_ += count;
    end_ = samples_;
    changes_.clear();
}

}  // namespace qn::host
