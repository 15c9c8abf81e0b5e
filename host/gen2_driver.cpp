// Generation 2 behind the one face: the description read from the module's pin
// descriptions, and the driver that turns the host rules into the module's opcodes and pin
// status (after Open, which may reset its variables; the sample clock wraps on purpose).
#include <algorithm>
#include <sstream>

#include "any_plugin_parts.h"
#include "gen2_host.h"

namespace qn::host {

using detail::number;
using detail::parseChoices;

namespace {

const char* gen2TypeName(int32_t datatype) {
    switch (datatype) {
        case DT_CHOICE: return "DT_CHOICE";
        case DT_BYTE: return "DT_BYTE";
        case DT_FSAMPLE: return "DT_FSAMPLE";
        case DT_FLOAT32: return "DT_FLOAT32";
        case DT_INT32: return "DT_INT32";
        default: return "other";
    }
}

class Gen2Driver final : public InstanceDriver {
public:
    Gen2Driver(PluginDescription description, std::unique_ptr<Gen2Instance> instance)
        : InstanceDriver(std::move(description), instance->settings().block_size,
                         instance->settings().sample_rate),
          instance_(std::move(instance)) {
        guard_ = instance_->settings().guard_samples;
    }

    void start() override {
        // Open has run and may have reset the module's variables: values go in now, and
        // every input is announced at sample 0.
        started_ = true;
        for (const InputState& s : inputs_) {
            if (!s.audio) instance_->setControl(s.pin, s.value);
            instance_->postPinStatus(s.pin, s.streaming ? ST_STREAMING : ST_STATIC, 0);
        }
    }
    float* inputBuffer(int32_t pin) override {
        const PinDescription* p = description_.pin(pin);
        return p && p->input && p->audio() && pin < instance_->pinCount() ? instance_->buffer(pin) : nullptr;
    }
    const float* outputBuffer(int32_t pin) const override {
        const PinDescription* p = description_.pin(pin);
        return p && !p->input && p->audio() && pin < instance_->pinCount() ? instance_->buffer(pin) : nullptr;
    }
    bool asleep() const override { return instance_->idle() && !keepCalling_; }

private:
    // The instance stops only between calls of its routine, and the host knows where.
    bool stopsUnseen() const override { return false; }
    void keepCallingChanged() override { instance_->setStopWhenIdle(!keepCalling_); }
    void reserveEvents(size_t count) override { instance_->reserve(count + inputs_.size()); }
    // The instance's sample clock goes on; it hands nothing to the module.
    void passAsleep(int32_t count) override {
        const int64_t before = instance_->skippedSamples();
        instance_->passIdle(count);
        asleepSamples_ += instance_->skippedSamples() - before;
    }
    // Passed over only while idle with nothing queued, as passAsleep found it.
    void catchUp(int64_t samples, int32_t last) override { instance_->passIdleBlocks(samples, last); }
    void runBlock(int32_t count, const std::vector<Change>& changes) override {
        for (const Change& c : changes) {
            const PinDescription* p = description_.pin(c.pin);
            if (!p->audio()) instance_->postControl(c.pin, c.value, c.offset);
            else if (c.streaming) instance_->postPinStatus(c.pin, ST_STREAMING, c.offset);
            else instance_->postPinStatus(c.pin, c.wasStreaming ? ST_STATIC : ST_CHANGE_ONCE, c.offset);
        }
        const int64_t before = instance_->skippedSamples();
        const int32_t blockStart = instance_->sampleClock();
        const bool wasIdle = instance_->idle() && !keepCalling_;
        instance_->process(count);
        for (const auto& s : instance_->skippedStretches()) notCalled(s.first, s.second);
        if (!wasIdle || instance_->skippedSamples() - before < count) askedToSleep_ = false;
        for (const Gen2HostCall& c : instance_->calls()) {
            if (c.opcode == HC_IDLE) askedToSleep_ = true;
            // The status holds from the clock the module gives (ptr), as a distance from the block start.
            else if (c.opcode == HC_PIN_STATUS)
                noteOutputStreaming(c.index, c.value == ST_STREAMING,
                                    samples_ + int64_t(int32_t(uint32_t(c.ptr) - uint32_t(blockStart))));
        }
        instance_->clearCalls();  // a long render must not keep every call
        asleepSamples_ += instance_->skippedSamples() - before;
    }

    std::unique_ptr<Gen2Instance> instance_;
};

class Gen2Any final : public AnyPlugin {
public:
    Gen2Any(std::unique_ptr<Gen2Plugin> plugin, PluginDescription description)
        : plugin_(std::move(plugin)) {
        description_ = std::move(description);
    }
    ~Gen2Any() override = default;

    std::unique_ptr<InstanceDriver> createDriver(float sampleRate, int32_t blockSize,
                                                 std::string* error) override {
        Gen2Settings settings;
        settings.sample_rate = sampleRate;
        settings.block_size = blockSize;
        settings.stop_when_idle = true;  // as the host application: idle means not called
        settings.guard_samples = fence_ == Fence::None ? guardSamples_ : 0;
        settings.fence = fence_;
        auto instance = Gen2Instance::create(*plugin_, settings);
        if (!instance) {
            if (error) *error = description_.path + ": makeModule made no instance";
            return nullptr;
        }
        instance->open();
        return std::unique_ptr<InstanceDriver>(new Gen2Driver(description_, std::move(instance)));
    }

private:
    std::unique_ptr<Gen2Plugin> plugin_;
};

bool describeGen2(const std::string& path, const Gen2Plugin& plugin, PluginDescription* d,
                  LoadError* error) {
    d->path = path;
    d->generation = 2;
    QNModuleProperties props{};
    if (plugin.getModuleProperties(0, &props) != 1) {
        error->failure = LoadFailure::Refused;
        error->message = path + ": getModuleProperties describes no module at index 0";
        return false;
    }
    d->index = 0;
    d->name = props.name ? props.name : "";
    d->id = props.id ? props.id : "";
    d->about = props.about ? props.about : "";
    d->revision = props.sdk_version;

    d->guiObject = Gen2GuiInstance::create(plugin) != nullptr;  // closed again at once
    auto instance = Gen2Instance::create(plugin);
    if (!instance) {
        error->failure = LoadFailure::Refused;
        error->message = path + ": makeModule made no instance";
        return false;
    }
    instance->open();
    for (int32_t i = 0; i < instance->pinCount(); ++i) {
        const QNPinProperties& q = instance->pin(i);
        PinDescription p;
        p.number = i;
        p.name = q.name ? q.name : "";
        p.input = q.direction != DR_OUT;
        p.datatype = gen2TypeName(q.datatype);
        p.flags = q.flags;
        switch (q.datatype) {
            case DT_FSAMPLE: p.type = PinType::Audio; break;
            case DT_CHOICE: p.type = PinType::Choice; break;
            case DT_INT32: p.type = PinType::Int; break;
            case DT_FLOAT32: p.type = PinType::Float; break;
            case DT_BYTE: p.type = PinType::Byte; break;
            default: p.type = PinType::Other; break;
        }
        const std::string extra = q.datatype_extra ? q.datatype_extra : "";
        if (p.type == PinType::Choice) p.choices = parseChoices(extra);
        if (p.input) {
            p.defaultText = q.default_value ? q.default_value : "0";
            p.defaultValue = number(q.default_value);
            if (p.audio()) p.defaultValue /= 10.0;  // written in volts
        }
        if (p.audio() && !extra.empty()) {
            // "upper,lower,upper,lower" in volts.
            double v[2];
            std::stringstream items(extra);
            std::string item;
            int n = 0;
            while (n < 2 && std::getline(items, item, ',')) v[n++] = number(item.c_str());
            if (n == 2) {
                p.hasRange = true;
                p.rangeLow = std::min(v[0], v[1]) / 10.0;
                p.rangeHigh = std::max(v[0], v[1]) / 10.0;
            }
        }
        d->pins.push_back(std::move(p));
    }
    return true;
}

}  // namespace

std::shared_ptr<AnyPlugin> detail::loadGen2(const std::string& path, LoadError* e) {
    std::string why;
    auto plugin = Gen2Plugin::load(path, &why);
    if (!plugin) {
        e->failure = LoadFailure::NotAPlugin;
        e->message = why;
        return nullptr;
    }
    PluginDescription d;
    if (!describeGen2(path, *plugin, &d, e)) return nullptr;
    return std::make_shared<Gen2Any>(std::move(plugin), std::move(d));
}

}  // namespace qn::host
