#pragma once
// A small LV2 host for the bridge's tests: loads the bridge from the built bundle as an LV2
// host does (dlopen, lv2_descriptor), instantiates a module with the features a host may
// give, and a reference that drives the same module straight through the host library.
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "any_plugin.h"
#include "module_record.h"
#include "port_layout.h"

namespace lv2test {

using qn::lv2::Port;
using qn::lv2::PortKind;

// The nine folders, in the order the bundle lists them.
const std::vector<std::string>& bundledFolders();
// The bridge's descriptors, from index 0 until it returns null.
std::vector<const LV2_Descriptor*> descriptors();
const LV2_Descriptor* descriptor(const std::string& folder);

// What the bundle's module reports through the host library, and its ports.
struct Module {
    std::shared_ptr<qn::host::AnyPlugin> plugin;
    std::vector<Port> ports;
    std::vector<const Port*> of(PortKind kind) const;
    const Port& port(const std::string& symbol) const;
};
const Module& module(const std::string& folder);

struct BlockOptions {
    int32_t maxBlock = 0;      // bufsz:maxBlockLength; 0: not given
    int32_t nominalBlock = 0;  // bufsz:nominalBlockLength; 0: not given
};

// One instance made through the bridge's descriptor.
class Instance {
public:
    Instance(const std::string& folder, double rate, BlockOptions options = {});
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    bool valid() const { return handle_ != nullptr; }
    void connect(uint32_t port, void* data) { descriptor_->connect_port(handle_, port, data); }
    void activate() {
        descriptor_->activate(handle_);
        active_ = true;
    }
    void run(uint32_t samples) { descriptor_->run(handle_, samples); }

private:
    const LV2_Descriptor* descriptor_ = nullptr;
    LV2_Handle handle_ = nullptr;
    bool active_ = false;
    std::map<std::string, LV2_URID> ids_;
    LV2_URID_Map map_{};
    std::vector<LV2_Options_Option> options_;
    int32_t maxBlock_ = 0, nominalBlock_ = 0;
    LV2_Feature mapFeature_{}, optionsFeature_{};
    std::vector<const LV2_Feature*> features_;
    static LV2_URID mapUri(LV2_URID_Map_Handle handle, const char* uri);
};

// Test signals.
std::vector<float> noise(size_t n, unsigned seed, float amplitude = 0.8f);

}  // namespace lv2test
