// qn_demo: every built plug-in loaded through our host, then two of them at work.
// qn_demo [waveshaper-file] [peak-follower-file]
#include <cstdio>

#include "demo.h"

int main(int argc, char** argv) {
    const char* waveshaper = argc > 1 ? argv[1] : QN_WAVESHAPER_PATH;
    const char* peakFollower = argc > 2 ? argv[2] : QN_PEAK_FOLLOWER_PATH;
    int failures = runCatalogue({
        {3, QN_WAVESHAPER_PATH},
        {3, QN_STEPPER_PATH},
        {3, QN_LADDER_FILTER_PATH},
        {3, QN_TRIG_SHAPER_PATH},
        {3, QN_PRODUCT_SHAPER_PATH},
        {2, QN_PEAK_FOLLOWER_PATH},
        {2, QN_STEREO_BALANCE_PATH},
        {2, QN_PITCH_SHIFTER_PATH},
        {2, QN_QUANTIZER_PATH},
    });
    std::printf("\n");
    failures += runWaveshaperDemo(waveshaper) != 0;
    std::printf("\n");
    failures += runPeakFollowerDemo(peakFollower) != 0;
    return failures == 0 ? 0 : 1;
}
