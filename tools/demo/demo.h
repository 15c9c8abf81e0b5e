#pragma once
#include <string>
#include <vector>

// Each demonstration loads one plug-in, drives it and prints what came out.
// Returns 0 on success, non-zero when the plug-in could not be loaded or driven.
int runWaveshaperDemo(const std::string& pluginPath);
int runPeakFollowerDemo(const std::string& pluginPath);

struct PluginFile {
    int generation;  // 2 or 3
    std::string path;
};
// Loads each plug-in as a host would and prints what it is. Returns the number that failed.
int runCatalogue(const std::vector<PluginFile>& plugins);
