#pragma once
// A plug-in of either generation behind one face, driven the way the host application
// drives it. Everything a host must do to run a module as the host application does lives
// here once, for the tools, the tests and later bridges:
//   - how a plug-in file is recognised (generation, architecture) and how its pins are
//     learnt (generation 3: the registration text beside the library; generation 2: the
//     module's pin descriptions);
//   - the announcements at the start (graph start, streaming or static for every input,
//     a static value for every pin that is not fed);
//   - handing values over when the module keeps them (generation 2: after Open, which may
//     reset its variables);
//   - not processing an instance that asked to sleep (generation 3) or idle (generation 2)
//     until the next event, while its outputs hold the level they last had;
//   - the generation-2 sample clock, which wraps on purpose.
// Single-threaded: one caller drives a driver. This header is the face; what a plug-in says
// is in plugin_description.h and the host rules of every driver in instance_driver.h.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "guard_zone.h"
#include "instance_driver.h"
#include "plugin_description.h"

namespace qn::host {

// ---- Loading ------------------------------------------------------------------------------

enum class LoadFailure {
    None,
    Unreadable,         // no such file or not readable
    NotAPlugin,         // not a shared library, or one without either generation's exports
    WrongArchitecture,  // a shared library for another machine or system
    NoRegistration,     // generation 3 without readable registration text beside it
    Refused,            // the library would not make or open an instance
};

struct LoadError {
    LoadFailure failure = LoadFailure::None;
    std::string message;  // names the file and what would fix it
};

class AnyPlugin {
public:
    // Null with the reason in error when the file is not a plug-in this host can run.
    static std::shared_ptr<AnyPlugin> load(const std::string& path, LoadError* error = nullptr);
    virtual ~AnyPlugin() = default;

    const PluginDescription& description() const { return description_; }
    // A driver for a new instance, created and opened. Null with the reason on failure.
    virtual std::unique_ptr<InstanceDriver> createDriver(float sampleRate, int32_t blockSize,
                                                         std::string* error = nullptr) = 0;
    // Drivers made from now on put this many samples of guard pattern before and after
    // every audio buffer (host/guard_zone.h); 0, the default, none.
    void setGuardSamples(int32_t samples) { guardSamples_ = samples > 0 ? samples : 0; }
    // Drivers made from now on put every audio buffer against an inaccessible page, at its
    // end or its start (host/guard_zone.h), in place of guard samples; Fence::None, the
    // default, none.
    void setFence(Fence fence) { fence_ = fence; }
    // Generation 3: the registration text the description was read from (the file beside
    // the library, or the one the library carries); generation 2: empty.
    const std::string& registrationText() const { return registrationText_; }

protected:
    PluginDescription description_;
    std::string registrationText_;
    int32_t guardSamples_ = 0;
    Fence fence_ = Fence::None;
};

// Plug-in files under a folder (recursively), sorted by path: shared libraries and module
// files (.so, .qnm, .dll); whether each loads is for load() to say.
std::vector<std::string> findPluginFiles(const std::string& folder);

}  // namespace qn::host
