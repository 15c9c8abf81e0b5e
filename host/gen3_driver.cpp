// Generation 3 behind the one face: the description read from the registration text, and the
// driver that turns the host rules into events for the instance.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <fstream>
#include <sstream>

#include "any_plugin_parts.h"
#include "conversions.h"
#include "gen3_host.h"
#include "registration_text.h"

namespace qn::host {

using detail::lower;
using detail::number;
using detail::parseChoices;

namespace {

std::string toUtf8(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) out += c < 128 ? static_cast<char>(c) : '?';
    return out;
}

std::u16string toUtf16(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A registration text held in the library file as a text constant, or empty.
std::string carriedRegistration(const std::string& libraryPath) {
    const std::string bytes = readWhole(libraryPath);
    const size_t begin = bytes.find("<PluginList>");
    if (begin == std::string::npos) return {};
    const std::string endTag = "</PluginList>";
    const size_t end = bytes.find(endTag, begin);
    if (end == std::string::npos) return {};
    const std::string text = bytes.substr(begin, end + endTag.size() - begin);
    // A text constant holds no NUL and is no larger than a text beside the library may be;
    // anything else is not what we look for.
    return text.find('\0') == std::string::npos && text.size() <= kRegistrationTextLimit ? text : std::string();
}

class Gen3Driver final : public InstanceDriver {
public:
    Gen3Driver(PluginDescription description, std::unique_ptr<Gen3Instance> instance, int32_t guard)
        : InstanceDriver(std::move(description), instance->blockSize(), instance->host().sampleRate()),
          instance_(std::move(instance)) {
        guard_ = guard;
    }

    void start() override { started_ = true; }
    float* inputBuffer(int32_t pin) override {
        const PinDescription* p = description_.pin(pin);
        return p && p->input && p->audio() ? instance_->buffer(pin) : nullptr;
    }
    const float* outputBuffer(int32_t pin) const override {
        const PinDescription* p = description_.pin(pin);
        return p && !p->input && p->audio() ? instance_->buffer(pin) : nullptr;
    }
    bool asleep() const override { return asleep_; }

private:
    // The framework's pre-sleep countdown may stop the routine anywhere in a call, a block
    // size of samples at most after the module let it sleep. A module does that when told
    // something: an event, or its own announcement of an output. So the host holds the
    // level before the calls that begin within two block sizes of the last such time, and
    // before every call once the instance has stopped unseen outside them.
    bool stopsUnseen() const override {
        return first_ || !changes_.empty() || samples_ < lastTold_ + 2 * int64_t(blockSize_) || stopsAnywhere_;
    }
    void passAsleep(int32_t count) override { asleepSamples_ += count; }
    void reserveEvents(size_t count) override {
        events_.reserve(count + inputs_.size() + 1);  // the first block announces every input
        instance_->reserveCalls(count);
    }
    void runBlock(int32_t count, const std::vector<Change>& changes) override {
        const bool held = stopsUnseen();  // as prepareBuffers saw it
        events_.clear();
        if (first_) {
            // Graph start makes every output announce itself; each input is announced as
            // streaming or static, and each control pin gets its value.
            events_.graphStart(0);
            for (const InputState& s : inputs_) {
                if (s.audio) s.streaming ? events_.streamingStart(0, s.pin) : events_.streamingStop(0, s.pin);
                else if (takesInt32(s.pin)) events_.valueInt32(0, s.pin, toInteger<int32_t>(s.value));
            }
            first_ = false;
        }
        for (const Change& c : changes) {
            const PinDescription* p = description_.pin(c.pin);
            if (p->audio()) {
                if (c.streaming) events_.streamingStart(c.offset, c.pin);
                else events_.streamingStop(c.offset, c.pin);  // the level is in the buffer
            } else if (takesInt32(c.pin)) {
                events_.valueInt32(c.offset, c.pin, toInteger<int32_t>(c.value));
            }
        }
        if (asleep_ && events_.empty()) {
            asleepSamples_ += count;
            notCalled(0, count);
            return;
        }
        if (!events_.empty()) lastTold_ = std::max(lastTold_, samples_ + (changes.empty() ? 0 : changes.back().offset));
        instance_->clearCalls();
        instance_->process(count, events_);
        askedToSleep_ = false;
        for (const Gen3HostCall& c : instance_->calls()) {
            if (c.kind == Gen3HostCall::Kind::Sleep) {
                askedToSleep_ = true;
            } else if (c.kind == Gen3HostCall::Kind::SetPinStreaming) {
                noteOutputStreaming(c.pinId, c.isStreaming != 0, samples_ + c.blockPosition);
                lastTold_ = std::max(lastTold_, samples_ + c.blockPosition);
            }
        }
        asleep_ = askedToSleep_ && !keepCalling_;
        // The framework stops running the routine where its countdown ran out, which the
        // host sees only for outputs announced static (owed up to a block after that).
        bool streams = false;
        for (const OutputState& o : outputs_) streams = streams || o.streaming;
        if (askedToSleep_ && streams) {
            mayNotHaveRun(0, count);
            if (!held) stopsAnywhere_ = true;
        }
        instance_->clearCalls();
    }

    // Control pins of generation 3 carry one 32-bit integer; MIDI and others get no value.
    bool takesInt32(int32_t pin) const {
        const PinDescription* p = description_.pin(pin);
        return p && (p->type == PinType::Int || p->type == PinType::Choice);
    }

    std::unique_ptr<Gen3Instance> instance_;
    Gen3EventList events_;
    bool first_ = true;
    bool asleep_ = false;
    // The last sample at which the instance was given an event or announced an output.
    int64_t lastTold_ = 0;
    // It asked to sleep, an output streaming, in a call long after it was last told anything.
    bool stopsAnywhere_ = false;
};

class Gen3Any final : public AnyPlugin {
public:
    Gen3Any(std::shared_ptr<Gen3Plugin> plugin, PluginDescription description, std::string registration)
        : plugin_(std::move(plugin)) {
        description_ = std::move(description);
        registrationText_ = std::move(registration);
    }
    std::unique_ptr<InstanceDriver> createDriver(float sampleRate, int32_t blockSize,
                                                 std::string* error) override {
        std::vector<int32_t> audio;
        for (const PinDescription& p : description_.pins)
            if (p.audio()) audio.push_back(p.number);
        std::string why;
        auto instance =
            plugin_->openInstance(toUtf16(description_.id), audio, blockSize, sampleRate, &why, guardSamples_, fence_);
        if (!instance) {
            if (error) *error = description_.path + ": " + why;
            return nullptr;
        }
        return std::unique_ptr<InstanceDriver>(
            new Gen3Driver(description_, std::move(instance), fence_ == Fence::None ? guardSamples_ : 0));
    }

private:
    std::shared_ptr<Gen3Plugin> plugin_;
};

bool describeGen3(const std::string& path, Gen3Plugin& plugin, PluginDescription* d, std::string* registration,
                  LoadError* error) {
    d->path = path;
    d->generation = 3;
    const Gen3SdkInformation info = plugin.sdkInformation();
    d->revision = info.revision;
    d->compiler = toUtf8(info.compiler);

    // The registration text beside the library, else the one the library carries as a
    // text constant (the step sequencer's).
    const std::filesystem::path lib(path);
    const std::string xmlPath = (lib.parent_path() / (lib.stem().string() + ".xml")).string();
    std::string xml, why;
    std::string source = xmlPath;
    const TextFile beside = readTextFile(xmlPath, kRegistrationTextLimit, &xml, &why);
    if (beside == TextFile::TooLarge) {
        error->failure = LoadFailure::NoRegistration;
        error->message = path + ": its registration text " + why + ", far more than any registration text; put the "
                         ".xml the plug-in ships with beside the library";
        return false;
    }
    RegistrationText text = RegistrationText::read(xml);
    if (beside == TextFile::Read && !text.wellFormed()) {
        error->failure = LoadFailure::NoRegistration;
        error->message = path + ": its registration text " + xmlPath + " is not well-formed XML (line " +
                         std::to_string(text.errorLine()) + ": " + text.error() +
                         "); correct it, or put the .xml the plug-in ships with beside the library";
        return false;
    }
    std::string fault;
    const bool described = detail::describeRegistration(text, d, &fault);
    if (!described && !fault.empty()) {
        error->failure = LoadFailure::NoRegistration;
        error->message = path + ": its registration text " + xmlPath + " " + fault +
                         "; correct it, or put the .xml the plug-in ships with beside the library";
        return false;
    }
    if (!described) {
        xml = carriedRegistration(path);
        source = path + " (carried by the library)";
        text = RegistrationText::read(xml);
        if (!detail::describeRegistration(text, d)) {
            error->failure = LoadFailure::NoRegistration;
            const std::string what = beside == TextFile::Unreadable
                                         ? why
                                         : xmlPath + " is missing or holds no <Plugin> element";
            error->message = path + " is a generation-3 plug-in, but its registration text " + what +
                             ", and the library carries none; put the .xml the plug-in ships with beside the library";
            return false;
        }
    }
    d->registrationPath = source;
    *registration = std::move(xml);
    return true;
}

}  // namespace

namespace {

// A pin id as a pin number, or -1 when it is none (not whole, negative, beyond 32 bits).
int32_t pinNumber(const std::string& text) {
    if (text.empty() || text.size() > 10) return -1;
    int64_t n = 0;
    for (const char ch : text) {
        if (ch < '0' || ch > '9') return -1;
        n = n * 10 + (ch - '0');
    }
    return n <= std::numeric_limits<int32_t>::max() ? int32_t(n) : -1;
}

}  // namespace

bool detail::describeRegistration(const RegistrationText& text, PluginDescription* d, std::string* fault) {
    const XmlElement* plug = text.first("Plugin");
    if (!plug) return false;
    for (const XmlElement* pe : text.named("Pin", plug))
        if (pinNumber(pe->attributeOr("id", "0")) < 0) {
            if (fault) *fault = "gives the pin id \"" + pe->attributeOr("id") + "\", which is no pin number (0 to 2147483647)";
            return false;
        }
    d->id = plug->attributeOr("id");
    d->name = plug->attributeOr("name");
    d->category = plug->attributeOr("category");
    d->graphicsApi = plug->attributeOr("graphicsApi");

    // The pins of the first Plugin element.
    std::vector<PinDescription> pins;
    for (const XmlElement* pe : text.named("Pin", plug)) {
        PinDescription p;
        p.number = pinNumber(pe->attributeOr("id", "0"));
        p.name = pe->attributeOr("name");
        p.input = lower(pe->attributeOr("direction", "in")) != "out";
        p.datatype = pe->attributeOr("datatype");
        const std::string type = lower(p.datatype);
        const std::string metadata = pe->attributeOr("metadata");
        if (type == "float") {
            p.type = PinType::Audio;
        } else if (type == "int") {
            p.choices = parseChoices(metadata);
            p.type = p.choices.empty() ? PinType::Int : PinType::Choice;
        } else {
            p.type = PinType::Other;
        }
        if (p.input) {
            p.defaultText = pe->attributeOr("default", "0");
            p.defaultValue = number(p.defaultText.c_str());
        }
        pins.push_back(std::move(p));
    }
    std::stable_sort(pins.begin(), pins.end(),
                     [](const PinDescription& a, const PinDescription& b) { return a.number < b.number; });
    d->pins = std::move(pins);
    return true;
}

std::shared_ptr<AnyPlugin> detail::loadGen3(const std::string& path, LoadError* e) {
    std::string why;
    auto plugin = Gen3Plugin::load(path, &why);
    if (!plugin) {
        e->failure = LoadFailure::NotAPlugin;
        e->message = why;
        return nullptr;
    }
    PluginDescription d;
    std::string registration;
    if (!describeGen3(path, *plugin, &d, &registration, e)) return nullptr;
    return std::make_shared<Gen3Any>(std::move(plugin), std::move(d), std::move(registration));
}

}  // namespace qn::host
