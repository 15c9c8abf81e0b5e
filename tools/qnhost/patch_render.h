#pragma once
// A patch rendered block by block, as the host application runs its patch window:
//   - every block, the patch inputs first and then the modules in the patch's order (each
//     after everything that feeds it); a wire hands the samples of an output to the inputs
//     it feeds within the same block, with no delay;
//   - what a module announces of an output reaches every input it feeds at the sample it
//     names: static (generation 3: setPinStreaming false; generation 2: ST_STATIC or
//     ST_CHANGE_ONCE) as a static value, the output's level at that sample; streaming as
//     streaming. Both generations' drivers speak one language, so they mix in one patch;
//   - a module asleep or idle is not called and holds its outputs until a change reaches
//     one of its inputs (host/any_plugin.h does that);
//   - an unwired input is static at its default or its set value; an input file streams
//     until it ends and is static 0 after that.
//
//   PatchRenderer r(patch, 64, length);
//   while (r.position() < r.length()) {
//       r.process(std::min<int64_t>(64, r.length() - r.position()));
//       ... r.channel(k)[0, n) for each output channel k
//   }

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "patch.h"

namespace qnhost::patch {

struct ModuleTiming {
    double seconds = 0.0;      // wall-clock time in its process calls
    int64_t blocks = 0;        // blocks rendered
    int64_t sleptBlocks = 0;   // of them, blocks it was asleep or idle for, not called
    int64_t asleepSamples = 0;
};

class PatchRenderer {
public:
    // Instances are made and opened here. Throws session::Error(Internal) when a plug-in
    // makes no instance, Unreadable when an input file cannot be read.
    PatchRenderer(const Patch& patch, int32_t blockSize, int64_t length);
    ~PatchRenderer();
    PatchRenderer(const PatchRenderer&) = delete;
    PatchRenderer& operator=(const PatchRenderer&) = delete;

    int64_t length() const { return length_; }
    int64_t position() const { return position_; }
    int32_t blockSize() const { return blockSize_; }
    // The next n samples, 1 <= n <= the block size and the samples left.
    void process(int32_t n);
    // Output channel k's samples of the last block.
    const float* channel(size_t k) const;
    size_t channels() const { return channels_.size(); }

    const ModuleTiming& timing(size_t module) const { return nodes_[module].timing; }
    double seconds() const { return seconds_; }  // all of process
    // Whether the signal streams at the end of the last block (a module's output not yet
    // announced counts as streaming).
    bool streaming(const Source& source) const;

private:
    struct Change {
        int32_t offset;
        bool streaming;
        float level;
    };
    // The samples of a patch input or a module output in the block, and what it is.
    struct Signal {
        const float* buffer = nullptr;
        bool streaming = true;  // at the end of the last block
        float level = 0.0f;     // while static
        bool startStreaming = true;  // at the start of this block
        float startLevel = 0.0f;
        std::vector<Change> changes;  // within this block, one per sample at most
    };
    struct Feed {
        int32_t pin;
        float* buffer;
        size_t signal;
    };
    struct Output {
        int32_t pin;
        size_t signal;
        std::vector<InstanceDriver::Announcement> pending;  // at or after the block's end
        std::vector<InstanceDriver::Announcement> said;     // this block's, kept for its room
    };
    struct Node {
        std::unique_ptr<InstanceDriver> driver;
        std::vector<Feed> feeds;
        std::vector<Output> outputs;
        bool started = false;
        ModuleTiming timing;
    };
    class InputSource;

    size_t signalOf(const Source& source) const;
    void feed(Node& node, int32_t n);
    void collect(Node& node, int32_t n);

    const Patch& patch_;
    int32_t blockSize_;
    int64_t length_;
    int64_t position_ = 0;
    double seconds_ = 0.0;
    std::vector<std::unique_ptr<InputSource>> inputs_;
    std::vector<Signal> signals_;  // patch inputs, then each module's audio outputs
    std::vector<Node> nodes_;          // per module, in the patch's module order
    std::vector<size_t> channels_;     // signal per output channel
};

}  // namespace qnhost::patch
