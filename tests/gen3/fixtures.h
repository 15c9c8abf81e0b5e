#pragma once
// Paths of the libraries under test and a loader that fails the test with the reason.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "gen3_host.h"

namespace gen3test {

struct ProbeBuild {
    const char* name;
    const char* path;
    int32_t revision;
    bool checks;
};

inline const ProbeBuild kProbe30000{"rev30000", QN_PROBE_30000_PATH, 30000, false};
inline const ProbeBuild kProbe30200{"rev30200", QN_PROBE_30200_PATH, 30200, false};
inline const ProbeBuild kProbeChecked{"rev30000checked", QN_PROBE_CHECKED_PATH, 30000, true};

inline std::shared_ptr<qn::host::Gen3Plugin> loadPlugin(const std::string& path) {
    std::string error;
    auto plugin = qn::host::Gen3Plugin::load(path, &error);
    EXPECT_TRUE(plugin) << error;
    return plugin;
}

// A Probe instance with buffers for its audio pins, opened.
inline std::unique_ptr<qn::host::Gen3Instance> openProbe(qn::host::Gen3Plugin& plugin,
                                                       int32_t blockSize = 32) {
    std::string error;
    auto instance = plugin.openInstance(u"Probe", {0, 1, 2}, blockSize, 44100.0f, &error);
    EXPECT_TRUE(instance) << error;
    return instance;
}

inline void PrintTo(const ProbeBuild& build, std::ostream* os) {
    *os << build.name;
}

inline std::string buildName(const testing::TestParamInfo<ProbeBuild>& info) {
    return info.param.name;
}

}  // namespace gen3test
