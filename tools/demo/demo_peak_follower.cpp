// The peak follower through our host: a burst of a 1 kHz tone, then silence. Prints the
// envelope at a few points and what the module told the host.

#include <cmath>
#include <cstdio>
#include <string>

#include "demo.h"
#include "gen2_host.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Returns string literals, so the caller has nothing to free. Values outside the three cases print
// as a question mark.
const char* statusName(int32_t status) {
    switch (status) {
        case ST_STATIC:
            return "static";
        case ST_CHANGE_ONCE:
            return "change once";
        case ST_STREAMING:
            return "streaming";
        default:
            return "?";
    }
}

}  // namespace

// Returns 1 if loading, describing or creating the module fails, with the reason on stderr, while
// the results go to stdout.
int runPeakFollowerDemo(const std::string& pluginPath) {
    std::string error;
    auto plugin = qnhost::Gen2Plugin::load(pluginPath, &error);
    if (!plugin) {
        std::fprintf(stderr, "peak follower: %s\n", error.c_str());
        return 1;
    }
    QNModuleProperties props{};
    if (plugin->getModuleProperties(0, &props) != 1) {
        std::fprintf(stderr, "peak follower: no module at index 0\n");
        return 1;
    }
    std::printf("%s (framework %d) from %s\n", props.name, props.sdk_version, pluginPath.c_str());

    qnhost::Gen2Settings settings;
    settings.sample_rate = 44100.0f;
    settings.block_size = 256;
    settings.stop_when_idle = true;
    auto instance = qnhost::Gen2Instance::create(*plugin, settings);
    if (!instance) {
        std::fprintf(stderr, "peak follower: makeModule refused\n");
        return 1;
    }
    instance->open();
    // These pin numbers are assumed, not looked up, so a plug-in given here must have its pins in
    // this order.
    const int32_t in = 0, attack = 1, release = 2, out = 3;
    const int32_t block = settings.block_size;
    const float attackValue = -0.4f;  // about 0.6 ms
    const float releaseValue = 0.0f;  // about 9.8 ms
    // The two control buffers are filled once, before the first block. The main loop rewrites only
    // the input, so these values must stay in place for the whole run.
    for (int32_t i = 0; i < block; ++i) {
        instance->buffer(attack)[i] = attackValue;
        instance->buffer(release)[i] = releaseValue;
    }
    std::printf("attack %.2f (0.6 ms), release %.2f (9.8 ms), %d-sample blocks at 44100 Hz\n",
                attackValue, releaseValue, block);

    // The tone lasts 8 * 256 = 2048 samples, about 46 ms, out of 48 * 256 = 12288, about 279 ms.
    // The rest is the silence in which the envelope falls.
    const int32_t burstBlocks = 8;
    const int32_t totalBlocks = 48;
    instance->postPinStatus(in, ST_STREAMING);
    std::printf("input: a 1 kHz tone of amplitude 0.8 for %d samples, then silence\n",
                burstBlocks * block);
    std::printf("\n  sample   envelope\n");
    for (int32_t b = 0; b < totalBlocks; ++b) {
        // Posted before block 8 is filled and processed, so the status change and the first zero
        // sample, number 2048, reach the module in the same block.
        if (b == burstBlocks) instance->postPinStatus(in, ST_STATIC);
        for (int32_t i = 0; i < block; ++i) {
            // Counts from the start of the run, not of the block, so the sine carries on without a
            // jump where two blocks meet.
            const int32_t n = b * block + i;
            instance->buffer(in)[i] =
                b < burstBlocks ? 0.8f * float(std::sin(2.0 * kPi * 1000.0 * n / 44100.0)) : 0.0f;
        }
        instance->process(block);
        // Prints the last sample of every fourth block: block 3 ends at sample 3 * 256 + 255 =
        // 1023. Blocks after which the instance is idle get no row, so the table can stop before
        // the run does.
        if (b % 4 == 3 && !instance->idle()) {
            std::printf("  %6d   %.6f\n", instance->sampleClock() - 1,
                        instance->buffer(out)[block - 1]);
        }
    }

    std::printf("\ncalls to the host:\n");
    // The list isn't cleared during the run, so it covers everything recorded up to here. For a
    // pin status, ptr carries a sample position, not an address, hence the cast to long.
    for (const qnhost::Gen2HostCall& c : instance->calls()) {
        switch (c.opcode) {
            case HC_PIN_STATUS:
                std::printf("  at %6d  pin %d is %s from sample %ld\n", c.sample_clock, c.index,
                            statusName(c.value), long(c.ptr));
                break;
            case HC_IDLE:
                std::printf("  at %6d  idle\n", c.sample_clock);
                break;
            case HC_PROCESS_CHANGED:
                std::printf("  at %6d  process routine changed\n", c.sample_clock);
                break;
            default:
                break;  // queries: sample clock, pin count, buffers
        }
    }
    std::printf("\n%d samples, idle at the end: %s\n", instance->sampleClock(),
                instance->idle() ? "yes" : "no");
    // The envelope is printed but not checked, so a plug-in that runs with odd output still counts
    // as a success.
    return 0;
}
