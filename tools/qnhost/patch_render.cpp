#include "patch_render.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "audio_file.h"
#include "conversions.h"

namespace qnhost::patch {

namespace {

using session::Error;
using session::Status;

constexpr double kTwoPi = 6.283185307179586476925;

// Where within its period sample n of an oscillator lies, 0 <= t < 1: from the sample's
// number, so no error builds up and any block size gives the same samples.
double phaseAt(int64_t n, double frequency, double rate) {
    const double t = double(n) * frequency / rate;
    return t - std::floor(t);
}

}  // namespace

// A patch input's samples, block after block.
class PatchRenderer::InputSource {
public:
    InputSource(const Input& input, float rate, int32_t blockSize)
        : input_(input), rate_(rate), buffer_(size_t(blockSize), 0.0f), noise_(input.seed) {
        if (input.kind == Input::Kind::File) reader_ = std::make_unique<session::AudioReader>(input.file);
        if (input.kind == Input::Kind::Constant) std::fill(buffer_.begin(), buffer_.end(), toSample(input.value));
    }
    const float* buffer() const { return buffer_.data(); }

    // The samples [pos, pos + n).
    void fill(int64_t pos, int32_t n) {
        float* out = buffer_.data();
        const double level = input_.level;
        switch (input_.kind) {
            case Input::Kind::File:
                readFile(pos, n);
                break;
            case Input::Kind::Silence:
            case Input::Kind::Constant:
                break;  // filled once
            case Input::Kind::Noise:
                for (int32_t i = 0; i < n; ++i) {
                    noise_ = noise_ * 1664525u + 1013904223u;
                    out[i] = toSample(level * (double(int32_t(noise_ >> 8) - (1 << 23)) / double(1 << 23)));
                }
                break;
            case Input::Kind::Sine:
                for (int32_t i = 0; i < n; ++i)
                    out[i] = toSample(level * std::sin(kTwoPi * phaseAt(pos + i, input_.frequency, rate_)));
                break;
            case Input::Kind::Saw:
                for (int32_t i = 0; i < n; ++i)
                    out[i] = toSample(level * (2.0 * phaseAt(pos + i, input_.frequency, rate_) - 1.0));
                break;
            case Input::Kind::Pulse: {
                const float high = toSample(level);
                for (int32_t i = 0; i < n; ++i) out[i] = phaseAt(pos + i, input_.frequency, rate_) < input_.width ? high : 0.0f;
                break;
            }
        }
    }

private:
    // The file's channel through a buffer of its own, read ahead in large pieces.
    void readFile(int64_t pos, int32_t n) {
        const int64_t frames = input_.frames;
        if (pos + n > ahead_ + int64_t(data_.size()) && ahead_ + int64_t(data_.size()) < frames) {
            data_.erase(data_.begin(), data_.begin() + std::min<int64_t>(pos - ahead_, int64_t(data_.size())));
            ahead_ = pos;
            while (ahead_ + int64_t(data_.size()) < std::min(frames, pos + n)) {
                const int64_t got = reader_->read(std::max<int64_t>(session::kChunkSamples / reader_->channels(), n));
                if (got <= 0)
                    throw Error(Status::Unreadable, "cannot read " + input_.file + " (input \"" + input_.name +
                                                        "\"): it ended before the length its header gives");
                const std::vector<float>& c = reader_->channel(input_.channel);
                data_.insert(data_.end(), c.begin(), c.begin() + got);
            }
        }
        for (int32_t i = 0; i < n; ++i) {
            const int64_t at = pos + i - ahead_;
            buffer_[size_t(i)] = pos + i < frames && at >= 0 && at < int64_t(data_.size()) ? data_[size_t(at)] : 0.0f;
        }
    }

    const Input& input_;
    double rate_;
    std::vector<float> buffer_;
    uint32_t noise_;
    std::unique_ptr<session::AudioReader> reader_;
    std::vector<float> data_;  // the file's samples from ahead_ on
    int64_t ahead_ = 0;
};

PatchRenderer::PatchRenderer(const Patch& patch, int32_t blockSize, int64_t length)
    : patch_(patch), blockSize_(blockSize), length_(std::max<int64_t>(length, 0)) {
    if (blockSize < 1)
        throw Error(Status::Usage, "the block size must be at least 1, not " + std::to_string(blockSize));
    for (const Input& in : patch.inputs) {
        inputs_.push_back(std::make_unique<InputSource>(in, patch.sampleRate, blockSize));
        Signal s;
        s.buffer = inputs_.back()->buffer();
        s.streaming = in.streams() && !(in.kind == Input::Kind::File && in.frames == 0);
        s.level = in.kind == Input::Kind::Constant ? toSample(in.value) : 0.0f;
        signals_.push_back(s);
    }
    nodes_.resize(patch.modules.size());
    for (size_t m = 0; m < patch.modules.size(); ++m) {
        const Module& module = patch.modules[m];
        std::string why;
        Node& node = nodes_[m];
        node.driver = module.loaded->createDriver(patch.sampleRate, blockSize, &why);
        if (!node.driver) throw Error(Status::Internal, "module \"" + module.name + "\": " + why);
        for (const PinDescription* p : module.description().audioOutputs()) {
            node.outputs.push_back(Output{p->number, signals_.size(), {}, {}});
            Signal s;
            s.buffer = node.driver->outputBuffer(p->number);
            signals_.push_back(s);
        }
        for (const Setting& s : module.settings) node.driver->setValue(s.pin, s.value);
    }
    for (const Wire& w : patch.wires) {
        Node& node = nodes_[size_t(w.module)];
        float* buffer = node.driver->inputBuffer(w.pin);
        if (buffer == nullptr)
            throw Error(Status::Internal, "module \"" + patch.modules[size_t(w.module)].name + "\" gives no buffer for pin " +
                                              std::to_string(w.pin));
        node.feeds.push_back(Feed{w.pin, buffer, signalOf(w.from)});
    }
    for (const Channel& c : patch.channels) channels_.push_back(signalOf(c.from));
}

PatchRenderer::~PatchRenderer() = default;

size_t PatchRenderer::signalOf(const Source& source) const {
    if (source.isInput()) return size_t(source.input);
    const Node& node = nodes_[size_t(source.module)];
    for (const Output& o : node.outputs)
        if (o.pin == source.pin) return o.signal;
    throw Error(Status::Internal, "no output " + std::to_string(source.pin) + " on module \"" +
                                      patch_.modules[size_t(source.module)].name + "\"");
}

const float* PatchRenderer::channel(size_t k) const {
    return signals_[channels_[k]].buffer;
}

bool PatchRenderer::streaming(const Source& source) const {
    return signals_[signalOf(source)].streaming;
}

// What feeds the module's wired inputs in this block: the samples, and every change of
// the signal at its sample. Before the first block the state at sample 0 is the state the
// instance starts from, as an unwired input's value is.
void PatchRenderer::feed(Node& node, int32_t n) {
    InstanceDriver& d = *node.driver;
    for (const Feed& f : node.feeds) {
        const Signal& s = signals_[f.signal];
        std::copy(s.buffer, s.buffer + n, f.buffer);
        size_t first = 0;
        if (!node.started) {
            bool streaming = s.startStreaming;
            float level = s.startLevel;
            if (!s.changes.empty() && s.changes.front().offset == 0) {
                streaming = s.changes.front().streaming;
                level = s.changes.front().level;
                first = 1;
            }
            if (streaming) d.setStreaming(f.pin);
            else d.setValue(f.pin, level);
        }
        for (size_t k = first; k < s.changes.size(); ++k) {
            const Change& c = s.changes[k];
            if (c.streaming) d.startStreaming(c.offset, f.pin);
            else d.changeValue(c.offset, f.pin, c.level);
        }
    }
    node.started = true;
}

// The module's announcements of this block (and those it made for a later sample) as the
// changes of its outputs' signals.
void PatchRenderer::collect(Node& node, int32_t n) {
    const int64_t end = position_ + n;
    for (Output& o : node.outputs) {
        Signal& s = signals_[o.signal];
        s.startStreaming = s.streaming;
        s.startLevel = s.level;
        s.changes.clear();
        std::vector<InstanceDriver::Announcement>& said = o.said;
        said.assign(o.pending.begin(), o.pending.end());
        o.pending.clear();
        for (const InstanceDriver::Announcement& a : node.driver->announcements())
            if (a.pin == o.pin) said.push_back(a);
        const auto earlier = [](const auto& a, const auto& b) { return a.at < b.at; };
        if (!std::is_sorted(said.begin(), said.end(), earlier)) std::stable_sort(said.begin(), said.end(), earlier);
        for (size_t k = 0; k < said.size();) {
            if (said[k].at >= end) {
                o.pending.assign(said.begin() + std::ptrdiff_t(k), said.end());
                break;
            }
            // The last of the announcements for one sample is what holds from it.
            const int32_t offset = int32_t(std::max<int64_t>(said[k].at - position_, 0));
            size_t last = k;
            while (last + 1 < said.size() && said[last + 1].at < end &&
                   int32_t(std::max<int64_t>(said[last + 1].at - position_, 0)) == offset)
                ++last;
            const bool streaming = said[last].streaming;
            k = last + 1;
            if (streaming && s.streaming) continue;  // the samples are there already
            const float level = s.buffer ? s.buffer[offset] : 0.0f;
            s.changes.push_back(Change{offset, streaming, level});
            s.streaming = streaming;
            if (!streaming) s.level = level;
        }
    }
}

void PatchRenderer::process(int32_t n) {
    if (n < 1 || n > blockSize_ || n > length_ - position_) return;
    const auto began = std::chrono::steady_clock::now();
    for (size_t k = 0; k < inputs_.size(); ++k) {
        Signal& s = signals_[k];
        const Input& in = patch_.inputs[k];
        inputs_[k]->fill(position_, n);
        s.startStreaming = s.streaming;
        s.startLevel = s.level;
        s.changes.clear();
        // A file ends into static 0, at its last sample's successor.
        if (in.kind == Input::Kind::File && s.streaming && in.frames >= position_ && in.frames < position_ + n) {
            s.changes.push_back(Change{int32_t(in.frames - position_), false, 0.0f});
            s.streaming = false;
            s.level = 0.0f;
        }
    }
    for (int m : patch_.order) {
        Node& node = nodes_[size_t(m)];
        feed(node, n);
        const int64_t asleepBefore = node.driver->asleepSamples();
        const auto start = std::chrono::steady_clock::now();
        node.driver->process(n);
        node.timing.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const int64_t slept = node.driver->asleepSamples() - asleepBefore;
        node.timing.asleepSamples += slept;
        ++node.timing.blocks;
        if (slept >= n) ++node.timing.sleptBlocks;
        collect(node, n);
    }
    position_ += n;
    seconds_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
}

}  // namespace qnhost::patch
