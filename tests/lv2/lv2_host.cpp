#include "lv2_host.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <stdexcept>

namespace lv2test {

namespace {

void* bridgeLibrary() {
    static void* handle = [] {
        void* h = dlopen(QN_LV2_BRIDGE_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!h) throw std::runtime_error(std::string("cannot load the bridge: ") + dlerror());
        return h;
    }();
    return handle;
}

}  // namespace

const std::vector<std::string>& bundledFolders() {
    static const std::vector<std::string> folders = {"waveshaper",     "step_sequencer", "ladder_filter",
                                                     "trig_shaper",    "product_shaper", "peak_follower",
                                                     "stereo_balance", "pitch_shifter",  "quantizer"};
    return folders;
}

std::vector<const LV2_Descriptor*> descriptors() {
    auto fn = reinterpret_cast<LV2_Descriptor_Function>(dlsym(bridgeLibrary(), "lv2_descriptor"));
    std::vector<const LV2_Descriptor*> out;
    if (!fn) return out;
    for (uint32_t i = 0; i < 1000; ++i) {
        const LV2_Descriptor* d = fn(i);
        if (!d) break;
        out.push_back(d);
    }
    return out;
}

const LV2_Descriptor* descriptor(const std::string& folder) {
    for (const LV2_Descriptor* d : descriptors())
        if (d->URI == qn::lv2::moduleUri(folder)) return d;
    return nullptr;
}

std::vector<const Port*> Module::of(PortKind kind) const {
    std::vector<const Port*> out;
    for (const Port& p : ports)
        if (p.kind == kind) out.push_back(&p);
    return out;
}

const Port& Module::port(const std::string& symbol) const {
    for (const Port& p : ports)
        if (p.symbol == symbol) return p;
    throw std::runtime_error("no port " + symbol);
}

const Module& module(const std::string& folder) {
    // Kept to the end of the process and never destroyed: a module's own statics may be gone
    // by the time the process's destructors would release it.
    static auto& loaded = *new std::map<std::string, Module>;
    auto it = loaded.find(folder);
    if (it != loaded.end()) return it->second;
    const std::string dir = std::string(QN_LV2_BUNDLE) + "/" + folder;
    Module m;
    for (const std::string& path : qn::host::findPluginFiles(dir)) {
        qn::host::LoadError error;
        m.plugin = qn::host::AnyPlugin::load(path, &error);
        if (!m.plugin) throw std::runtime_error(error.message);
    }
    if (!m.plugin) throw std::runtime_error("no module in " + dir);
    auto record = qn::host::findModuleRecord(m.plugin->description());
    m.ports = qn::lv2::portLayout(m.plugin->description(), record.get());
    return loaded.emplace(folder, std::move(m)).first->second;
}

LV2_URID Instance::mapUri(LV2_URID_Map_Handle handle, const char* uri) {
    auto& ids = *static_cast<std::map<std::string, LV2_URID>*>(handle);
    auto it = ids.find(uri);
    if (it != ids.end()) return it->second;
    const LV2_URID id = LV2_URID(ids.size() + 1);
    ids.emplace(uri, id);
    return id;
}

Instance::Instance(const std::string& folder, double rate, BlockOptions options) {
    descriptor_ = descriptor(folder);
    if (!descriptor_) return;
    map_ = LV2_URID_Map{&ids_, &Instance::mapUri};
    maxBlock_ = options.maxBlock;
    nominalBlock_ = options.nominalBlock;
    const LV2_URID intType = mapUri(&ids_, LV2_ATOM__Int);
    if (maxBlock_ > 0)
        options_.push_back(LV2_Options_Option{LV2_OPTIONS_INSTANCE, 0, mapUri(&ids_, LV2_BUF_SIZE__maxBlockLength),
                                              sizeof(int32_t), intType, &maxBlock_});
    if (nominalBlock_ > 0)
        options_.push_back(LV2_Options_Option{LV2_OPTIONS_INSTANCE, 0,
                                              mapUri(&ids_, LV2_BUF_SIZE__nominalBlockLength), sizeof(int32_t),
                                              intType, &nominalBlock_});
    options_.push_back(LV2_Options_Option{LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr});
    mapFeature_ = LV2_Feature{LV2_URID__map, &map_};
    optionsFeature_ = LV2_Feature{LV2_OPTIONS__options, options_.data()};
    features_ = {&mapFeature_};
    if (maxBlock_ > 0 || nominalBlock_ > 0) features_.push_back(&optionsFeature_);
    features_.push_back(nullptr);
    handle_ = descriptor_->instantiate(descriptor_, rate, QN_LV2_BUNDLE, features_.data());
}

Instance::~Instance() {
    if (handle_ && active_) descriptor_->deactivate(handle_);
    if (handle_) descriptor_->cleanup(handle_);
}

std::vector<float> noise(size_t n, unsigned seed, float amplitude) {
    std::vector<float> s(n);
    uint32_t x = seed * 2654435761u + 1;
    for (float& v : s) {
        x = x * 1664525u + 1013904223u;
        v = amplitude * float(int32_t(x >> 8) - (1 << 23)) / float(1 << 23);
    }
    return s;
}

}  // namespace lv2test
