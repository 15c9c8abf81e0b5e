// The LV2 bridge: one library that presents every bundled module through lv2_descriptor.
// Each instance loads its module from the bundle and drives it through the host library's
// InstanceDriver, as the host application does (sleep and idle honoured, outputs held at
// the level the module announced). Every allocation happens in instantiate and activate;
// run allocates nothing, takes no lock and makes no system call.
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "any_plugin.h"
#include "bundled_modules.h"
#include "module_record.h"
#include "port_layout.h"

namespace qn::lv2 {
namespace {

// Blocks a host does not bound: long enough for any usual period, short enough to keep the
// buffers small. Longer runs are split.
constexpr int32_t kDefaultBlock = 4096;
constexpr int32_t kLongestBlock = 65536;
// Queued changes and host calls one block may need beyond one per input.
constexpr int32_t kSpareEvents = 256;

int32_t blockFromOptions(const LV2_Feature* const* features) {
    const LV2_Options_Option* options = nullptr;
    const LV2_URID_Map* map = nullptr;
    for (int i = 0; features && features[i]; ++i) {
        if (std::strcmp(features[i]->URI, LV2_OPTIONS__options) == 0)
            options = static_cast<const LV2_Options_Option*>(features[i]->data);
        else if (std::strcmp(features[i]->URI, LV2_URID__map) == 0)
            map = static_cast<const LV2_URID_Map*>(features[i]->data);
    }
    if (options == nullptr || map == nullptr) return kDefaultBlock;
    const LV2_URID maxLength = map->map(map->handle, LV2_BUF_SIZE__maxBlockLength);
    const LV2_URID nominalLength = map->map(map->handle, LV2_BUF_SIZE__nominalBlockLength);
    const LV2_URID intType = map->map(map->handle, LV2_ATOM__Int);
    const LV2_URID longType = map->map(map->handle, LV2_ATOM__Long);
    int64_t maximum = 0, nominal = 0;
    for (const LV2_Options_Option* o = options; o->key != 0 || o->value != nullptr; ++o) {
        if (o->value == nullptr || (o->key != maxLength && o->key != nominalLength)) continue;
        int64_t v = 0;
        if (o->type == intType && o->size == sizeof(int32_t)) v = *static_cast<const int32_t*>(o->value);
        else if (o->type == longType && o->size == sizeof(int64_t)) v = *static_cast<const int64_t*>(o->value);
        else continue;
        (o->key == maxLength ? maximum : nominal) = v;
    }
    const int64_t block = maximum > 0 ? maximum : nominal > 0 ? nominal : kDefaultBlock;
    return int32_t(std::min<int64_t>(block, kLongestBlock));
}

class Bridge {
public:
    Bridge(std::shared_ptr<host::AnyPlugin> plugin, std::vector<Port> ports, float rate, int32_t block)
        : plugin_(std::move(plugin)), ports_(std::move(ports)), rate_(rate), block_(block) {
        data_.assign(ports_.size(), nullptr);
        last_.assign(ports_.size(), 0.0f);
        held_.assign(ports_.size(), 0.0f);
        fed_.assign(ports_.size(), 0);
        pinBuffer_.assign(ports_.size(), nullptr);
    }

    void connect(uint32_t port, void* data) {
        if (port < data_.size()) data_[port] = data;
    }

    // A fresh instance of the module: the state of one that never ran.
    bool activate() {
        driver_.reset();
        std::string why;
        driver_ = plugin_->createDriver(rate_, block_, &why);
        if (!driver_) {
            std::fprintf(stderr, "quarnel LV2 bridge: %s\n", why.c_str());
            return false;
        }
        driver_->reserve(int32_t(4 * ports_.size()) + kSpareEvents);
        for (const Port& p : ports_) {
            pinBuffer_[p.index] = p.kind == PortKind::AudioOut ? const_cast<float*>(driver_->outputBuffer(p.pin))
                                  : p.kind == PortKind::AudioIn || p.kind == PortKind::Setting
                                      ? driver_->inputBuffer(p.pin)
                                      : nullptr;
        }
        started_ = false;
        return true;
    }

    void run(uint32_t samples) {
        if (!driver_) {  // a module that would not start: silence
            for (const Port& p : ports_)
                if (p.kind == PortKind::AudioOut && data_[p.index])
                    std::fill_n(static_cast<float*>(data_[p.index]), samples, 0.0f);
            return;
        }
        if (samples == 0) return;
        if (!started_) begin(samples);
        else queueChanges(samples);
        for (uint32_t done = 0; done < samples;) {
            const int32_t n = int32_t(std::min<uint32_t>(uint32_t(block_), samples - done));
            feed(done, n);
            driver_->process(n);
            for (const Port& p : ports_) {
                float* out = static_cast<float*>(data_[p.index]);
                if (p.kind == PortKind::AudioOut && out && pinBuffer_[p.index])
                    std::copy(pinBuffer_[p.index], pinBuffer_[p.index] + n, out + done);
            }
            done += uint32_t(n);
        }
    }

private:
    float controlValue(const Port& p) const {
        const float* v = static_cast<const float*>(data_[p.index]);
        return v ? *v : float(p.defaultValue);
    }

    // What the pin of a control port gets for the port's value.
    double pinValue(const Port& p, float value) const {
        switch (p.kind) {
            case PortKind::Choice: {
                const double v = std::isfinite(value) ? std::round(double(value)) : p.defaultValue;
                return std::clamp(v, p.minimum, p.maximum);
            }
            case PortKind::Number: return p.integer && std::isfinite(value) ? std::round(double(value)) : value;
            default: return 0.0;
        }
    }

    // An audio input with a buffer to stream from.
    bool streams(const Port& p) const { return p.kind == PortKind::AudioIn && data_[p.index] != nullptr; }

    // A setting streams while its CV varies within the run; a CV that holds one value over
    // the run (silence from a host that connects every CV port, or the one value of a host
    // that feeds it like a control) keeps the pin static at control + CV, as a knob would,
    // so the module may sleep.
    bool settingStreams(const Port& p, uint32_t samples) const {
        const float* cv = static_cast<const float*>(data_[p.twin]);
        if (cv == nullptr) return false;
        for (uint32_t i = 1; i < samples; ++i)
            if (!(cv[i] == cv[0])) return true;
        return false;
    }
    float settingLevel(const Port& p) const {
        const float* cv = static_cast<const float*>(data_[p.twin]);
        return settingSample(controlValue(p), cv ? cv[0] : 0.0f);
    }

    // The first run: every input as the host application starts an instance, announced at
    // sample 0 from the ports as they are now.
    void begin(uint32_t samples) {
        for (const Port& p : ports_) {
            switch (p.kind) {
                case PortKind::AudioIn:
                    fed_[p.index] = streams(p);
                    if (fed_[p.index]) driver_->setStreaming(p.pin);
                    else driver_->setValue(p.pin, 0.0);
                    break;
                case PortKind::Setting:
                    fed_[p.index] = settingStreams(p, samples);
                    if (fed_[p.index]) {
                        driver_->setStreaming(p.pin);
                    } else {
                        held_[p.index] = settingLevel(p);
                        driver_->setValue(p.pin, held_[p.index]);
                    }
                    break;
                case PortKind::Choice:
                case PortKind::Number:
                    last_[p.index] = controlValue(p);
                    driver_->setValue(p.pin, pinValue(p, last_[p.index]));
                    break;
                default:
                    break;
            }
        }
        driver_->start();
        started_ = true;
    }

    // Later runs: what changed since the last one, at this run's first sample.
    void queueChanges(uint32_t samples) {
        for (const Port& p : ports_) {
            if (p.kind == PortKind::AudioIn) {
                const bool now = streams(p);
                if (now && !fed_[p.index]) driver_->startStreaming(0, p.pin);
                else if (!now && fed_[p.index]) driver_->changeValue(0, p.pin, 0.0);
                fed_[p.index] = now;
            } else if (p.kind == PortKind::Setting) {
                const bool now = settingStreams(p, samples);
                if (now) {
                    if (!fed_[p.index]) driver_->startStreaming(0, p.pin);
                } else {
                    const float level = settingLevel(p);
                    if (fed_[p.index] || !(level == held_[p.index])) driver_->changeValue(0, p.pin, level);
                    held_[p.index] = level;
                }
                fed_[p.index] = now;
            } else if (p.kind == PortKind::Choice || p.kind == PortKind::Number) {
                const float value = controlValue(p);
                if (!(value == last_[p.index])) driver_->changeValue(0, p.pin, pinValue(p, value));
                last_[p.index] = value;
            }
        }
    }

    // The streamed pins' samples for the block at offset within the run.
    void feed(uint32_t offset, int32_t n) {
        for (const Port& p : ports_) {
            float* to = pinBuffer_[p.index];
            if (!to || !fed_[p.index]) continue;
            if (p.kind == PortKind::AudioIn) {
                std::memmove(to, static_cast<const float*>(data_[p.index]) + offset, sizeof(float) * size_t(n));
            } else if (p.kind == PortKind::Setting) {
                const float control = controlValue(p);
                const float* cv = static_cast<const float*>(data_[p.twin]) + offset;
                for (int32_t i = 0; i < n; ++i) to[i] = settingSample(control, cv[i]);
            }
        }
    }

    std::shared_ptr<host::AnyPlugin> plugin_;
    std::vector<Port> ports_;
    float rate_;
    int32_t block_;
    std::unique_ptr<host::InstanceDriver> driver_;
    std::vector<void*> data_;         // per port: the host's buffer or value
    std::vector<float> last_;         // control ports: the value the last run used
    std::vector<float> held_;         // settings: the static sample value the pin holds
    std::vector<char> fed_;           // audio inputs and settings: streamed in the last run
    std::vector<float*> pinBuffer_;   // audio ports and settings: the driver's buffer of the pin
    bool started_ = false;
};

struct Table {
    std::vector<std::string> uris;
    std::vector<LV2_Descriptor> descriptors;
};

const Table& table();

LV2_Handle instantiate(const LV2_Descriptor* descriptor, double rate, const char* bundlePath,
                       const LV2_Feature* const* features) {
    try {
        const Table& t = table();
        const size_t k = size_t(descriptor - t.descriptors.data());
        if (k >= t.descriptors.size() || bundlePath == nullptr || !(rate > 0.0)) return nullptr;
        const BundledModule& m = kBundledModules[k];
        const std::string path = (std::filesystem::path(bundlePath) / m.folder / m.file).string();
        host::LoadError error;
        auto plugin = host::AnyPlugin::load(path, &error);
        if (!plugin) {
            std::fprintf(stderr, "quarnel LV2 bridge: %s\n", error.message.c_str());
            return nullptr;
        }
        auto record = host::findModuleRecord(plugin->description());
        auto ports = portLayout(plugin->description(), record.get());
        return new Bridge(std::move(plugin), std::move(ports), float(rate), blockFromOptions(features));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quarnel LV2 bridge: %s\n", e.what());
        return nullptr;
    }
}

void connectPort(LV2_Handle h, uint32_t port, void* data) {
    static_cast<Bridge*>(h)->connect(port, data);
}

void activate(LV2_Handle h) {
    try {
        static_cast<Bridge*>(h)->activate();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quarnel LV2 bridge: %s\n", e.what());
    }
}

void run(LV2_Handle h, uint32_t samples) {
    static_cast<Bridge*>(h)->run(samples);
}

void deactivate(LV2_Handle) {}

void cleanup(LV2_Handle h) {
    delete static_cast<Bridge*>(h);
}

const void* extensionData(const char*) {
    return nullptr;
}

const Table& table() {
    static const Table t = [] {
        Table made;
        for (const BundledModule& m : kBundledModules) made.uris.push_back(moduleUri(m.folder));
        for (const std::string& uri : made.uris)
            made.descriptors.push_back(LV2_Descriptor{uri.c_str(), instantiate, connectPort, activate, run,
                                                      deactivate, cleanup, extensionData});
        return made;
    }();
    return t;
}

}  // namespace
}  // namespace qn::lv2

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    const auto& t = qn::lv2::table();
    return index < t.descriptors.size() ? &t.descriptors[index] : nullptr;
}
