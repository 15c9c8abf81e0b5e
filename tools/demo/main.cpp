// qn_demo [waveshaper-file] [peak-follower-file]
#include <cstdio>

#include "demo.h"

int main(int argc, char** argv) {
    const char* waveshaper = argc > 1 ? argv[1] : QN_WAVESHAPER_PATH;
    const char* peakFollower = argc > 2 ? argv[2] : QN_PEAK_FOLLOWER_PATH;
    int failures = 0;
    failures += runWaveshaperDemo(waveshaper) != 0;
    std::printf("\n");
    failures += runPeakFollowerDemo(peakFollower) != 0;
    return failures == 0 ? 0 : 1;
}
