#include "any_plugin.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "gen2_host.h"
#include "gen3_host.h"

namespace qn::host {

// ---- Descriptions --------------------------------------------------------------------------

namespace {

// The cast to unsigned char matters: std::tolower is undefined for a negative value, which a plain
// char above 127 can be.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Reads a leading number and ignores what follows, so "5 V" gives 5. Null, empty text and text
// without a leading number give 0.0, which lets callers pass optional strings straight in.
double number(const char* text) {
    if (text == nullptr) return 0.0;
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    return end == text ? 0.0 : v;
}

std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    const auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// "a,b,c" (values are positions) or "a=1,b=0" (values as written); an item's label ends at
// its last '='.
std::vector<PinChoice> parseChoices(const std::string& list) {
    // "Off,Low=5,High" gives Off 0, Low 5 and High 2: an item with its own value still uses up a
    // position. "a=b=3" gives the label "a=b" with value 3.
    std::vector<PinChoice> out;
    if (list.empty()) return out;
    std::stringstream items(list);
    std::string item;
    int32_t position = 0;
    while (std::getline(items, item, ',')) {
        // Starts from the whole item as label and its position as value. This stands unless the
        // text after the last '=' is a complete number, so "x=y" in second place stays the label
        // "x=y" with value 1.
        PinChoice choice{trim(item), position++};
        const auto eq = item.find_last_of('=');
        if (eq != std::string::npos) {
            const std::string value = trim(item.substr(eq + 1));
            char* end = nullptr;
            const long v = std::strtol(value.c_str(), &end, 10);
            // Both tests are needed: for empty text strtol also stops at the terminating NUL, so
            // "a=" would otherwise pass as the number 0.
            if (!value.empty() && *end == '\0') {
                choice.label = trim(item.substr(0, eq));
                choice.value = static_cast<int32_t>(v);
            }
        }
        out.push_back(choice);
    }
    return out;
}

}  // namespace

// An exact match anywhere in the list wins over one that differs in case, so labels such as "a"
// and "A" can both be reached. Within a pass the first match counts; null means no such label.
const PinChoice* PinDescription::choiceByLabel(const std::string& label) const {
    for (const PinChoice& c : choices)
        if (c.label == label) return &c;
    const std::string wanted = lower(label);
    for (const PinChoice& c : choices)
        if (lower(c.label) == wanted) return &c;
    return nullptr;
}

const PinChoice* PinDescription::choiceByValue(int32_t value) const {
    for (const PinChoice& c : choices)
        if (c.value == value) return &c;
    return nullptr;
}

// The pointer goes into pins, so it holds only as long as that vector is neither changed nor
// destroyed. Among pins with the same number the first is found.
const PinDescription* PluginDescription::pin(int32_t number) const {
    for (const PinDescription& p : pins)
        if (p.number == number) return &p;
    return nullptr;
}

std::vector<const PinDescription*> PluginDescription::audioInputs() const {
    std::vector<const PinDescription*> out;
    for (const PinDescription& p : pins)
        if (p.audio() && p.input) out.push_back(&p);
    return out;
}

std::vector<const PinDescription*> PluginDescription::audioOutputs() const {
    std::vector<const PinDescription*> out;
    for (const PinDescription& p : pins)
        if (p.audio() && !p.input) out.push_back(&p);
    return out;
}

// ---- The driver's host rules -----------------------------------------------------------------

InstanceDriver::InstanceDriver(PluginDescription description, int32_t blockSize, float sampleRate)
    : description_(std::move(description)), blockSize_(blockSize), sampleRate_(sampleRate) {
    // Output pins get no InputState, so input() gives null for them and the setters below refuse
    // them just like unknown pins.
    for (const PinDescription& p : description_.pins) {
        if (!p.input) continue;
        InputState s;
        s.pin = p.number;
        s.audio = p.audio();
        s.value = p.defaultValue;
        inputs_.push_back(s);
    }
}

InstanceDriver::InputState* InstanceDriver::input(int32_t pin) {
    for (InputState& s : inputs_)
        if (s.pin == pin) return &s;
    return nullptr;
}

// Sets the state an audio input begins with. It is refused once the instance has started, because
// the start announcement has then been settled; startStreaming queues the switch from then on.
bool InstanceDriver::setStreaming(int32_t pin) {
    InputState* s = input(pin);
    if (started_ || s == nullptr || !s->audio) return false;
    s->streaming = true;
    return true;
}

// Sets a starting value and makes the input static. Like setStreaming it is refused after the
// start, when changeValue takes over.
bool InstanceDriver::setValue(int32_t pin, double value) {
    InputState* s = input(pin);
    if (started_ || s == nullptr) return false;
    s->streaming = false;
    s->value = value;
    return true;
}

// Queues a change for the next process call. The offset is checked against the full block size, as
// the length of that call is not known yet; if the call turns out shorter, prepareBuffers drops
// changes at or past its end.
bool InstanceDriver::changeValue(int32_t offset, int32_t pin, double value) {
    InputState* s = input(pin);
    if (s == nullptr || offset < 0 || offset >= blockSize_) return false;
    changes_.push_back(Change{offset, pin, false, value, false});
    return true;
}

// The 0.0 stored here is a filler: prepareBuffers does not take over the value of a change that
// starts streaming, so the input keeps its last static level on record.
bool InstanceDriver::startStreaming(int32_t offset, int32_t pin) {
    InputState* s = input(pin);
    if (s == nullptr || !s->audio || offset < 0 || offset >= blockSize_) return false;
    changes_.push_back(Change{offset, pin, true, 0.0, false});
    return true;
}

// Looks the buffers up once and keeps the pointers; control inputs get null, which the later loops
// test. The const is cast away because the driver itself writes the held level into output buffers
// before a block. That level starts at 0.
void InstanceDriver::resolveBuffers() {
    for (InputState& s : inputs_) s.buffer = s.audio ? inputBuffer(s.pin) : nullptr;
    outputs_.clear();
    for (const PinDescription* p : description_.audioOutputs())
        outputs_.push_back(OutputState{p->number, const_cast<float*>(outputBuffer(p->number)), 0.0f});
    resolved_ = true;
}

// Gives the sample position from which the outputs are static together, which is the latest of
// their own positions: static since 100 and since 350 gives 350. The result is -1 when an output
// still streams or there are no audio outputs.
int64_t InstanceDriver::outputsStaticSince() const {
    int64_t since = 0;
    if (outputs_.empty()) return -1;
    for (const OutputState& o : outputs_) {
        if (o.streaming) return -1;
        since = std::max(since, o.since);
    }
    return since;
}

void InstanceDriver::noteOutputStreaming(int32_t pin, bool streaming, int64_t at) {
    if (!resolved_) resolveBuffers();
    for (OutputState& o : outputs_)
        if (o.pin == pin) {
            o.streaming = streaming;
            o.since = at;
            announcements_.push_back(Announcement{pin, streaming, at});
        }
}

// The order counts: the generation 2 driver reads keepCalling_ in its keepCallingChanged() and
// again in asleep(). passOver_ is then worked out afresh, as it was last set at the end of an
// earlier block.
void InstanceDriver::setKeepCalling(bool keep) {
    keepCalling_ = keep;
    keepCallingChanged();
    passOver_ = started_ && resolved_ && asleep();
}

bool InstanceDriver::guardBroken(int32_t* pin, int32_t* where) {
    if (guard_ <= 0) return false;
    if (!resolved_) resolveBuffers();
    for (const InputState& s : inputs_)
        if (s.buffer && qn::host::guardBroken(s.buffer, blockSize_, guard_, where)) {
            *pin = s.pin;
            return true;
        }
    for (const OutputState& o : outputs_)
        if (o.buffer && qn::host::guardBroken(o.buffer, blockSize_, guard_, where)) {
            *pin = o.pin;
            return true;
        }
    return false;
}

// Brings buffers and input states to what the call needs. It changes inputs_ as it goes, so it
// must run exactly once for a block, before runBlock.
void InstanceDriver::prepareBuffers(int32_t count) {
    // The sort must be stable: of two changes to one pin at the same offset, the one queued last
    // has to be applied last and so win.
    if (changes_.size() > 1)
        std::stable_sort(changes_.begin(), changes_.end(),
                         [](const Change& a, const Change& b) { return a.offset < b.offset; });
    for (InputState& s : inputs_) {
        float* buffer = s.buffer;
        int32_t pos = 0;
        // Walks the pin's changes in time order and fills the static stretch before each. With
        // level 0, a change to 0.5 at offset 16 and a count of 64, samples 0 to 15 get 0 and 16 to
        // 63 get 0.5. A streaming stretch is left as the caller wrote it.
        for (Change& c : changes_) {
            if (c.pin != s.pin || c.offset >= count) continue;
            if (buffer && !s.streaming)
                std::fill(buffer + pos, buffer + c.offset, static_cast<float>(s.value));
            // Keeps the state before this change, as s.streaming is overwritten next. The
            // generation 2 driver needs it to tell a stream that ends from a static level that
            // moves.
            c.wasStreaming = s.streaming;
            s.streaming = c.streaming;
            if (!c.streaming) s.value = c.value;
            pos = c.offset;
        }
        if (buffer && !s.streaming) std::fill(buffer + pos, buffer + count, static_cast<float>(s.value));
    }
    // runBlock must see just the changes applied above; the loop skipped those at or past count,
    // and their offsets would lie outside the block.
    if (!changes_.empty())
        changes_.erase(std::remove_if(changes_.begin(), changes_.end(),
                                      [count](const Change& c) { return c.offset >= count; }),
                       changes_.end());
    // An instance that writes nothing (asleep, idle, or a routine that leaves a static
    // output alone) leaves the level it had.
    for (OutputState& o : outputs_) {
        if (!o.buffer) continue;
        int32_t owed = 0;  // samples from the start of the call the plug-in must write
        // A static output must still be written for one full block after it went static. With
        // since 1000, block size 64, samples_ 1024 and count 64, 1000 + 64 - 1024 leaves 40
        // samples owed, and the last 24 may stay untouched. A streaming output owes the whole
        // call.
        if (writeCheck_)
            owed = o.streaming ? count
                               : int32_t(std::clamp<int64_t>(o.since + blockSize_ - samples_, 0, count));
        std::fill(o.buffer, o.buffer + owed, unwrittenValue());
        std::fill(o.buffer + owed, o.buffer + count, o.held);
    }
}

// Looks for marks that prepareBuffers set and the plug-in did not overwrite. The first one, in
// output order, is kept for the report; the rest are replaced without one.
void InstanceDriver::findUnwritten(int32_t count) {
    for (OutputState& o : outputs_) {
        if (!o.buffer) continue;
        for (int32_t i = 0; i < count; ++i) {
            if (!isUnwritten(&o.buffer[i])) continue;
            bool called = true;
            // Each pair is a start offset and a length. Where the routine was not called it could
            // not write, so such a sample is not reported, but its mark is still replaced below.
            for (const auto& s : notCalled_)
                if (i >= s.first && i < s.first + s.second) called = false;
            if (called && unwrittenPin_ < 0) {
                unwrittenPin_ = o.pin;
                unwrittenAt_ = i;
            }
            o.buffer[i] = o.held;  // what a host would have had there: the level before
        }
    }
}

void InstanceDriver::process(int32_t count) {
    if (count <= 0 || count > blockSize_) return;
    notCalled_.clear();
    announcements_.clear();
    unwrittenPin_ = -1;
    // Asleep or idle with nothing queued: not called, so nothing writes a buffer. The
    // outputs are set to their held level once, over the whole block, and then left; the
    // static inputs are filled again when the instance is next called.
    if (passOver_ && changes_.empty()) {
        if (!holding_) {
            for (OutputState& o : outputs_)
                if (o.buffer) std::fill(o.buffer, o.buffer + blockSize_, o.held);
            holding_ = true;
        }
        passAsleep(count);
        samples_ += count;
        return;
    }
    holding_ = false;
    if (!started_) start();
    if (!resolved_) resolveBuffers();
    prepareBuffers(count);
    runBlock(count, changes_);
    if (writeCheck_) findUnwritten(count);
    passOver_ = asleep();
    for (OutputState& o : outputs_)
        if (o.buffer) o.held = o.buffer[count - 1];
    samples_ += count;
    changes_.clear();
}

// ---- Generation 3 --------------------------------------------------------------------------

namespace {

// Decodes in a single pass and does not look at its own output again, so "&amp;lt;" becomes "&lt;"
// and not "<". An '&' without a later ';' and entities it doesn't know are kept as written.
std::string decodeXml(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '&') {
            out += s[i];
            continue;
        }
        const auto semi = s.find(';', i);
        if (semi == std::string::npos) {
            out += s[i];
            continue;
        }
        const std::string entity = s.substr(i + 1, semi - i - 1);
        if (entity == "amp") out += '&';
        else if (entity == "lt") out += '<';
        else if (entity == "gt") out += '>';
        else if (entity == "quot") out += '"';
        else if (entity == "apos") out += '\'';
        else if (!entity.empty() && entity[0] == '#') {
            // Numeric references come in hexadecimal or decimal: "&#x41;" and "&#65;" both give
            // 'A'. Codes outside 1 to 127 become '?', which keeps the result plain ASCII here.
            const long code = entity.size() > 1 && (entity[1] == 'x' || entity[1] == 'X')
                                  ? std::strtol(entity.c_str() + 2, nullptr, 16)
                                  : std::strtol(entity.c_str() + 1, nullptr, 10);
            if (code > 0 && code < 128) out += static_cast<char>(code);
            else out += '?';
        } else {
            out += s.substr(i, semi - i + 1);
        }
        // Moves to the ';', and the loop's own step then goes past it.
        i = semi;
    }
    return out;
}

// An attribute's value in either quote: groups 2 (double) and 3 (single).
const char* const kQuotedValue = "\\s*=\\s*(\"([^\"]*)\"|'([^']*)')";

// The whitespace demanded before the name keeps "id" from matching the end of a longer name such
// as "guid". The name goes into the pattern unescaped, so it must hold no regex characters. On
// failure *value is left alone.
bool attribute(const std::string& element, const char* name, std::string* value) {
    const std::regex pattern(std::string("\\s") + name + kQuotedValue);
    std::smatch m;
    if (!std::regex_search(element, m, pattern)) return false;
    *value = decodeXml(m[2].matched ? m[2].str() : m[3].str());
    return true;
}

// The fallback stands in for a missing attribute, not an empty one: default="" gives empty text.
std::string attributeOr(const std::string& element, const char* name, const std::string& fallback = {}) {
    std::string v;
    return attribute(element, name, &v) ? v : fallback;
}

}  // namespace

std::map<std::string, std::string> xmlAttributes(const std::string& element) {
    static const std::regex names(std::string("\\s([A-Za-z_][-A-Za-z0-9_]*)") + kQuotedValue);
    std::map<std::string, std::string> out;
    for (auto it = std::sregex_iterator(element.begin(), element.end(), names); it != std::sregex_iterator(); ++it) {
        const std::string name = (*it)[1];
        // A repeated name keeps its first value, and attributeOr, which searches from the start of
        // the element, finds that same one.
        if (!out.count(name)) out[name] = attributeOr(element, name.c_str());
    }
    return out;
}

namespace {

// Goes unit by unit, so a character outside ASCII becomes '?', and one stored as a surrogate pair
// becomes two.
std::string toUtf8(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) out += c < 128 ? static_cast<char>(c) : '?';
    return out;
}

std::u16string toUtf16(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

// A file that can't be opened and an empty file both give empty text, so callers need just one
// test for "nothing there".
std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A registration text held in the library file as a text constant, or empty.
std::string carriedRegistration(const std::string& libraryPath) {
    // Searches the raw bytes of the file on disk and takes the first opening tag with the first
    // end tag after it, so the library has to store the text unbroken and uncompressed.
    const std::string bytes = readWhole(libraryPath);
    const size_t begin = bytes.find("<PluginList>");
    if (begin == std::string::npos) return {};
    const std::string endTag = "</PluginList>";
    const size_t end = bytes.find(endTag, begin);
    if (end == std::string::npos) return {};
    const std::string text = bytes.substr(begin, end + endTag.size() - begin);
    // A text constant holds no NUL; anything else is not what we look for.
    return text.find('\0') == std::string::npos ? text : std::string();
}

class Gen3Driver final : public InstanceDriver {
public:
    // The base class is built before instance_, so block size and sample rate are read while the
    // parameter still owns the instance; the move comes after.
    Gen3Driver(PluginDescription description, std::unique_ptr<Gen3Instance> instance, int32_t guard)
        : InstanceDriver(std::move(description), instance->blockSize(), instance->host().sampleRate()),
          instance_(std::move(instance)) {
        guard_ = guard;
    }

    // Sends nothing yet: events travel with a block, so runBlock puts the opening announcements in
    // front of the first one.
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
    void passAsleep(int32_t count) override { asleepSamples_ += count; }
    void runBlock(int32_t count, const std::vector<Change>& changes) override {
        events_.clear();
        if (first_) {
            // Graph start makes every output announce itself; each input is announced as
            // streaming or static, and each control pin gets its value.
            events_.graphStart(0);
            for (const InputState& s : inputs_) {
                if (s.audio) s.streaming ? events_.streamingStart(0, s.pin) : events_.streamingStop(0, s.pin);
                else if (takesInt32(s.pin)) events_.valueInt32(0, s.pin, static_cast<int32_t>(s.value));
            }
            first_ = false;
        }
        // The changes arrive sorted by offset and already cut to the block, so events are added in
        // time order. The description lookup can't fail, since changes are queued only for pins in
        // inputs_, which was built from it. A change to a control pin that takes no integer adds
        // no event.
        for (const Change& c : changes) {
            const PinDescription* p = description_.pin(c.pin);
            if (p->audio()) {
                if (c.streaming) events_.streamingStart(c.offset, c.pin);
                else events_.streamingStop(c.offset, c.pin);  // the level is in the buffer
            } else if (takesInt32(c.pin)) {
                events_.valueInt32(c.offset, c.pin, static_cast<int32_t>(c.value));
            }
        }
        // Reached when the queued changes gave no events, for example a value for a MIDI pin. The
        // plug-in stays asleep, and the stretch is noted as not called so that the write check
        // doesn't blame it for unwritten samples.
        if (asleep_ && events_.empty()) {
            asleepSamples_ += count;
            notCalled(0, count);
            return;
        }
        // Drops calls recorded earlier, so the loop below judges this block alone and adds their
        // positions to the right samples_.
        instance_->clearCalls();
        instance_->process(count, events_);
        // A request to sleep holds for the block that made it; the plug-in has to ask again after
        // being woken.
        askedToSleep_ = false;
        for (const Gen3HostCall& c : instance_->calls()) {
            if (c.kind == Gen3HostCall::Kind::Sleep) askedToSleep_ = true;
            else if (c.kind == Gen3HostCall::Kind::SetPinStreaming)
                noteOutputStreaming(c.pinId, c.isStreaming != 0, samples_ + c.blockPosition);
        }
        // With keepCalling_ set the request is still recorded in askedToSleep_ but not followed.
        asleep_ = askedToSleep_ && !keepCalling_;
        // The framework stops running the routine where its countdown ran out, which the
        // host sees only for outputs announced static (owed up to a block after that).
        bool streams = false;
        for (const OutputState& o : outputs_) streams = streams || o.streaming;
        if (askedToSleep_ && streams) notCalled(0, count);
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
        // Inputs and outputs are both opened as audio pins; the driver's inputBuffer and
        // outputBuffer ask the instance for these pins and give null for others.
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
        // The driver gets its own copy of the description. With a fence in use it is given 0 guard
        // samples, which turns off its guard comparison.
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
    // "/x/Foo.so" looks for "/x/Foo.xml". Just the last extension is replaced.
    const std::string xmlPath = (lib.parent_path() / (lib.stem().string() + ".xml")).string();
    std::string xml = readWhole(xmlPath);
    std::string source = xmlPath;
    // The whitespace after the name keeps "<PluginList>" from matching.
    const std::regex pluginElement("<Plugin\\s[^>]*>");
    std::smatch plug;
    if (!std::regex_search(xml, plug, pluginElement)) {
        xml = carriedRegistration(path);
        source = path + " (carried by the library)";
    }
    // Searches again because xml may have been replaced. The match holds positions inside xml, so
    // xml must stay unchanged from here on while plug is used.
    if (!std::regex_search(xml, plug, pluginElement)) {
        error->failure = LoadFailure::NoRegistration;
        error->message = path + " is a generation-3 plug-in, but its registration text " + xmlPath +
                         " is missing or holds no <Plugin> element, and the library carries none; put the .xml "
                         "the plug-in ships with beside the library";
        return false;
    }
    d->registrationPath = source;
    *registration = xml;
    const std::string element = plug.str();
    d->id = attributeOr(element, "id");
    d->name = attributeOr(element, "name");
    d->category = attributeOr(element, "category");
    d->graphicsApi = attributeOr(element, "graphicsApi");

    // The pins of this Plugin element: up to its end tag.
    const size_t from = size_t(plug.position(0) + plug.length(0));
    size_t to = xml.find("</Plugin>", from);
    if (to == std::string::npos) to = xml.size();
    const std::string body = xml.substr(from, to - from);
    const std::regex pinPattern("<Pin\\s[^>]*>");
    for (auto it = std::sregex_iterator(body.begin(), body.end(), pinPattern);
         it != std::sregex_iterator(); ++it) {
        const std::string pe = it->str();
        PinDescription p;
        // A pin without an id gets number 0, and one without a direction counts as an input.
        p.number = static_cast<int32_t>(std::strtol(attributeOr(pe, "id", "0").c_str(), nullptr, 10));
        p.name = attributeOr(pe, "name");
        p.input = lower(attributeOr(pe, "direction", "in")) != "out";
        p.datatype = attributeOr(pe, "datatype");
        const std::string type = lower(p.datatype);
        const std::string metadata = attributeOr(pe, "metadata");
        if (type == "float") {
            p.type = PinType::Audio;
        } else if (type == "int") {
            // The metadata decides between the two integer kinds: with a list of choices the pin
            // is a Choice, without one a plain Int. Both take 32-bit values in the driver.
            p.choices = parseChoices(metadata);
            p.type = p.choices.empty() ? PinType::Int : PinType::Choice;
        } else {
            p.type = PinType::Other;
        }
        if (p.input) {
            p.defaultText = attributeOr(pe, "default", "0");
            p.defaultValue = number(p.defaultText.c_str());
        }
        d->pins.push_back(std::move(p));
    }
    // Orders pins by number whatever their order in the text; pins that share a number keep their
    // written order.
    std::stable_sort(d->pins.begin(), d->pins.end(),
                     [](const PinDescription& a, const PinDescription& b) { return a.number < b.number; });
    return true;
}

// ---- Generation 2 --------------------------------------------------------------------------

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
        // Read through instance_, because the parameter of the same kind was emptied by the move
        // above.
        guard_ = instance_->settings().guard_samples;
    }

    void start() override {
        // Open has run and may have reset the module's variables: values go in now, and
        // every input is announced at sample 0.
        started_ = true;
        // Audio inputs get a status but no value here: prepareBuffers writes their level into the
        // buffer before the instance runs.
        for (const InputState& s : inputs_) {
            if (!s.audio) instance_->setControl(s.pin, s.value);
            instance_->postPinStatus(s.pin, s.streaming ? ST_STREAMING : ST_STATIC, 0);
        }
    }
    float* inputBuffer(int32_t pin) override {
        const PinDescription* p = description_.pin(pin);
        // The description came from another instance made at load time, so the index is also
        // checked against this instance's own pin count.
        return p && p->input && p->audio() && pin < instance_->pinCount() ? instance_->buffer(pin) : nullptr;
    }
    const float* outputBuffer(int32_t pin) const override {
        const PinDescription* p = description_.pin(pin);
        return p && !p->input && p->audio() && pin < instance_->pinCount() ? instance_->buffer(pin) : nullptr;
    }
    bool asleep() const override { return instance_->idle() && !keepCalling_; }

private:
    void keepCallingChanged() override { instance_->setStopWhenIdle(!keepCalling_); }
    // The instance's sample clock goes on; it hands nothing to the module.
    void passAsleep(int32_t count) override {
        // Adds the difference in the instance's own counter rather than count, so asleepSamples_
        // holds what the instance really skipped.
        const int64_t before = instance_->skippedSamples();
        instance_->passIdle(count);
        asleepSamples_ += instance_->skippedSamples() - before;
    }
    void runBlock(int32_t count, const std::vector<Change>& changes) override {
        for (const Change& c : changes) {
            const PinDescription* p = description_.pin(c.pin);
            // An audio pin that leaves streaming is posted as ST_STATIC, while a level that moves
            // without streaming before it is posted as ST_CHANGE_ONCE. The new level itself is
            // already in the buffer.
            if (!p->audio()) instance_->postControl(c.pin, c.value, c.offset);
            else if (c.streaming) instance_->postPinStatus(c.pin, ST_STREAMING, c.offset);
            else instance_->postPinStatus(c.pin, c.wasStreaming ? ST_STATIC : ST_CHANGE_ONCE, c.offset);
        }
        const int64_t before = instance_->skippedSamples();
        // Taken before process() moves the clock. The subtraction below is done unsigned and read
        // back as signed, so it survives the clock's wrap: from 2147483640 to -2147483646 the
        // distance comes out as 10.
        const int32_t blockStart = instance_->sampleClock();
        const bool wasIdle = instance_->idle() && !keepCalling_;
        instance_->process(count);
        for (const auto& s : instance_->skippedStretches()) notCalled(s.first, s.second);
        // An earlier idle request stays in force only if the module was idle before and the whole
        // block was skipped. If any sample was run, the module must ask again in this block's
        // calls.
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
        // Opening comes before the driver exists, because the driver's start() sets control values
        // and an open after that could reset them.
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
    // A return of 1 is the one answer taken as success. Only the module at index 0 is described.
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
    // Pins are read from a live, opened instance made just for this; it is released when the
    // function returns.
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
            // A missing default gives the text "0" and the number 0.0, so the two agree.
            p.defaultValue = number(q.default_value);
            // Audio samples use a tenth of the volt value: a default of 5 becomes 0.5. Control
            // pins keep the number as written.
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

// ---- Recognising the file -------------------------------------------------------------------

#if defined(__x86_64__)
constexpr int kNativeElfClass = 2;
constexpr uint16_t kNativeMachine = 62;
const char* const kNativeName = "x86-64";
#elif defined(__i386__)
constexpr int kNativeElfClass = 1;
constexpr uint16_t kNativeMachine = 3;
const char* const kNativeName = "x86 (32-bit)";
#elif defined(__aarch64__)
constexpr int kNativeElfClass = 2;
constexpr uint16_t kNativeMachine = 183;
const char* const kNativeName = "ARM64";
#else
constexpr int kNativeElfClass = 0;
// Zero switches off the architecture comparison in recognise(), so on other machines the loader
// itself decides.
constexpr uint16_t kNativeMachine = 0;
const char* const kNativeName = "this machine";
#endif

std::string machineName(uint16_t machine, int elfClass) {
    switch (machine) {
        case 3: return "x86 (32-bit)";
        case 62: return "x86-64";
        case 40: return "ARM (32-bit)";
        case 183: return "ARM64";
        default: return (elfClass == 1 ? "a 32-bit machine" : "another machine");
    }
}

// False with the reason when the file cannot be a plug-in for this process.
bool recognise(const std::string& path, LoadError* error) {
    // The error_code forms keep file system errors from throwing; a path that can't be examined is
    // reported as missing.
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        error->failure = LoadFailure::Unreadable;
        error->message = path + ": no such file; give the path of a plug-in library (qnhost list shows the built ones)";
        return false;
    }
    if (std::filesystem::is_directory(path, ec)) {
        error->failure = LoadFailure::NotAPlugin;
        error->message = path + " is a folder, not a plug-in; qnhost list " + path + " shows the plug-ins in it";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    // Twenty bytes reach just past the ELF machine field, which sits at bytes 18 and 19.
    unsigned char head[20] = {};
    in.read(reinterpret_cast<char*>(head), sizeof head);
    // A shorter file also fails the read but goes on to the checks below with what was read.
    // Nothing read at all, which an empty file gives too, ends here.
    if (!in && in.gcount() == 0) {
        error->failure = LoadFailure::Unreadable;
        error->message = path + ": cannot be read (" + std::strerror(errno) + ")";
        return false;
    }
    const std::streamsize got = in.gcount();
    if (got >= 2 && head[0] == 'M' && head[1] == 'Z') {
        error->failure = LoadFailure::WrongArchitecture;
        error->message = path + " is a Windows library; qnhost runs plug-ins built for this system (" +
                         std::string(kNativeName) + "): use the one the default build makes under build/modules/";
        return false;
    }
    if (got < 20 || std::memcmp(head, "\x7f" "ELF", 4) != 0) {
        error->failure = LoadFailure::NotAPlugin;
        error->message = path + " is not a plug-in (not a shared library); give the path of a built plug-in such as build/modules/waveshaper/MoxWaveshaper.so";
        return false;
    }
    const int elfClass = head[4];
    // Byte 5 gives the byte order, where 2 means the high byte comes first. In the little-endian
    // case the bytes 0x3E 0x00 give 62, which is x86-64.
    const uint16_t machine = head[5] == 2 ? uint16_t(head[18] << 8 | head[19]) : uint16_t(head[18] | head[19] << 8);
    if (kNativeMachine != 0 && (elfClass != kNativeElfClass || machine != kNativeMachine)) {
        error->failure = LoadFailure::WrongArchitecture;
        error->message = path + " is built for " + machineName(machine, elfClass) + ", but this qnhost runs on " +
                         kNativeName + "; rebuild the plug-in for this machine (cmake --preset default)";
        return false;
    }
    return true;
}

}  // namespace

std::shared_ptr<AnyPlugin> AnyPlugin::load(const std::string& path, LoadError* error) {
    LoadError local;
    // The helpers write their reason without testing for null, so a local stands in when the
    // caller wants no error.
    LoadError* e = error ? error : &local;
    *e = LoadError{};
    // The header is read first because opening a shared library can already run its start-up code,
    // and because it allows a clearer message than the loader's.
    if (!recognise(path, e)) return nullptr;

    // Held open while the generation's own loader opens it again, so it loads only once.
    std::string why;
    auto library = PluginLibrary::open(path, &why);
    if (!library) {
        e->failure = LoadFailure::NotAPlugin;
        e->message = path + " does not load as a plug-in: " + why;
        return nullptr;
    }
    const bool gen3 = library->symbol("MP_GetFactory") != nullptr;
    // Generation 2 needs both functions. A library that exports the entry points of both
    // generations is taken as generation 3, which is tested first.
    const bool gen2 = library->symbol("getModuleProperties") != nullptr && library->symbol("makeModule") != nullptr;
    if (gen3) {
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
    if (gen2) {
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
    e->failure = LoadFailure::NotAPlugin;
    e->message = path + " is a shared library but not a plug-in: it exports neither MP_GetFactory "
                        "(generation 3) nor getModuleProperties and makeModule (generation 2)";
    return nullptr;
}

std::vector<std::string> findPluginFiles(const std::string& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    namespace fs = std::filesystem;
    // A path to a single file is returned as it is, whatever its extension, so callers can pass a
    // file or a folder.
    if (fs::is_regular_file(folder, ec)) return {folder};
    // An error while opening or advancing ends the walk, and what was found so far is returned. An
    // error on a single entry only skips it, as increment() sets ec afresh before the condition is
    // tested.
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        const std::string ext = lower(it->path().extension().string());
        // Selects by extension alone, in any case; whether a file can be loaded is left to
        // AnyPlugin::load, which for a Windows library gives the reason.
        if (ext == ".so" || ext == ".qnm" || ext == ".dll") out.push_back(it->path().string());
    }
    // A directory walk has no fixed order, so sorting makes the list the same on each run.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace qn::host
