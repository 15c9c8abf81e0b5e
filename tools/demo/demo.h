#pragma once
#include <string>

// Each demonstration loads one plug-in, drives it and prints what came out.
// Returns 0 on success, non-zero when the plug-in could not be loaded or driven.
int runWaveshaperDemo(const std::string& pluginPath);
int runPeakFollowerDemo(const std::string& pluginPath);
