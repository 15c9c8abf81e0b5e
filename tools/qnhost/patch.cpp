#include "patch.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "audio_file.h"
#include "patch_table.h"

namespace qnhost::patch {

namespace {

namespace fs = std::filesystem;
using session::Error;
using session::Status;
using reading::inQuotes;
using reading::inWrittenOrder;
using reading::placeOf;
using reading::Reporter;
using reading::Table;

// A patch is a page or two of text; anything much larger is not one.
constexpr size_t kMaxPatchBytes = size_t(4) << 20;

// "a choice pin (int)": a pin that is not audio, in the user's words.
std::string kindOf(const PinDescription& pin) {
    const char* kind = "a pin";
    switch (pin.type) {
        case PinType::Audio: kind = "an audio pin"; break;
        case PinType::Choice: kind = "a choice pin"; break;
        case PinType::Int: kind = "an integer pin"; break;
        case PinType::Float: kind = "a number pin"; break;
        case PinType::Byte: kind = "a byte pin"; break;
        case PinType::Other: kind = "a pin"; break;
    }
    return std::string(kind) + " (" + pin.datatype + ")";
}

const char* const kSourceKinds = "silence, constant, noise, sine, saw, pulse";

struct SourceKind {
    const char* name;
    Input::Kind kind;
    const char* keys;  // besides source, for the message on an unknown key
};

const SourceKind kSourceTable[] = {
    {"silence", Input::Kind::Silence, "source"},
    {"constant", Input::Kind::Constant, "source, value"},
    {"noise", Input::Kind::Noise, "source, seed, level"},
    {"sine", Input::Kind::Sine, "source, frequency, level"},
    {"saw", Input::Kind::Saw, "source, frequency, level"},
    {"pulse", Input::Kind::Pulse, "source, frequency, width, level"},
};

std::string plural(size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

class Reader {
public:
    Reader(const std::string& source, std::string folder, const ReadOptions& options)
        : report_(source), folder_(std::move(folder)), options_(options) {
        patch_.path = source;
    }

    Patch read(const std::string& text) {
        toml::table root;
        try {
            root = toml::parse(text, report_.source());
        } catch (const toml::parse_error& e) {
            report_.fail(Status::Usage, placeOf(e.source()), "",
                         "not a patch in TOML: " + std::string(e.description()));
        }
        Table top(root, report_, "");
        // Unknown keys first: a missing key may be one of them, misspelt.
        for (const char* key : {"input", "module", "wire", "output"}) top.find(key);
        top.finish("input, module, wire, output");
        if (const toml::node* n = top.find("input")) {
            if (!n->is_table()) top.fail(Status::Usage, *n, "input must hold tables: [input.NAME]");
            for (const auto& [name, node] : inWrittenOrder(*n->as_table())) readInput(name, *node);
        }
        if (const toml::node* n = top.find("module")) {
            if (!n->is_table()) top.fail(Status::Usage, *n, "module must hold tables: [module.NAME]");
            for (const auto& [name, node] : inWrittenOrder(*n->as_table())) readModule(name, *node);
        }
        if (patch_.modules.empty()) top.missing("module", "a patch needs at least one [module.NAME]");
        checkNames();
        if (const toml::node* n = top.find("wire")) {
            if (!n->is_array()) top.fail(Status::Usage, *n, "wire must be a list of tables: [[wire]]");
            for (const toml::node& w : *n->as_array()) {
                if (!w.is_table()) top.fail(Status::Usage, w, "each wire must be a table: [[wire]]");
                readWire(*w.as_table());
            }
        }
        const toml::node* output = top.find("output");
        if (!output) top.missing("output", "[output] channels = [\"MODULE.PIN\", ...] names the output file's channels");
        if (!output->is_table()) top.fail(Status::Usage, *output, "output must be a table: [output]");
        readOutput(*output->as_table());

        for (const std::string& s : options_.sets) readCommandLineSet(s);
        checkSettings();
        checkRates();
        patch_.order = runOrder(patch_);
        return std::move(patch_);
    }

private:
    // ---- Inputs

    void readInput(const std::string& name, const toml::node& node) {
        const std::string subject = "input " + inQuotes(name);
        if (name.empty()) report_.fail(Status::Usage, placeOf(node.source()), subject, "give the input a name");
        if (!node.is_table())
            report_.fail(Status::Usage, placeOf(node.source()), subject,
                         "must be a table: [input." + name + "] with file = \"...\" or source = \"...\"");
        Table t(*node.as_table(), report_, subject);
        Input in;
        in.name = name;
        in.at = t.place();
        std::string file, source;
        const toml::node* fileNode = t.text("file", &file);
        const toml::node* sourceNode = t.text("source", &source);
        if (fileNode && sourceNode)
            t.fail(Status::Usage, *sourceNode, "takes a file or a source, not both");
        if (!fileNode && !sourceNode) {
            for (const char* key : {"channel", "value", "frequency", "level", "width", "seed"}) t.find(key);
            t.finish("file, source (and a source's own)");
            t.missing("file or source", std::string("a file (file = \"drums.wav\") or a built-in source (source = one "
                                                    "of ") + kSourceKinds + ")");
        }
        if (fileNode) {
            t.find("channel");
            t.finish("file, channel");
            readFile(t, *fileNode, file, in);
        } else {
            const SourceKind* kind = nullptr;
            for (const SourceKind& k : kSourceTable)
                if (source == k.name) kind = &k;
            if (!kind)
                t.fail(Status::Usage, *sourceNode,
                       "there is no source " + inQuotes(source) + "; the sources are " + kSourceKinds);
            std::stringstream keys(kind->keys);
            for (std::string key; std::getline(keys >> std::ws, key, ',');) t.find(key);
            t.finish(kind->keys);
            in.kind = kind->kind;
            readSource(t, in);
        }
        patch_.inputs.push_back(std::move(in));
    }

    void readFile(Table& t, const toml::node& fileNode, const std::string& file, Input& in) {
        in.kind = Input::Kind::File;
        const fs::path written(file);
        in.file = written.is_absolute() || folder_.empty() ? file : (fs::path(folder_) / written).string();
        int64_t channel = 1;
        const toml::node* channelNode = t.integer("channel", &channel);
        try {
            session::AudioReader reader(in.file);
            in.frames = reader.frames();
            in.fileRate = reader.sampleRate();
            if (channel < 1 || channel > reader.channels())
                t.fail(Status::Usage, channelNode ? *channelNode : fileNode,
                       "channel " + std::to_string(channel) + " of " + file + ", which has " +
                           plural(size_t(reader.channels()), "channel", "channels") + "; channels count from 1");
        } catch (const Error& e) {
            if (e.status() != Status::Unreadable) throw;
            t.fail(Status::Unreadable, fileNode, e.what());
        }
        in.channel = int(channel - 1);
    }

    void readSource(Table& t, Input& in) {
        switch (in.kind) {
            case Input::Kind::Constant: {
                if (!t.find("value")) t.missing("value", "the constant's level, e.g. value = \"2V\"");
                in.value = t.level("value", 0.0);
                break;
            }
            case Input::Kind::Noise: {
                int64_t seed = options_.seed;
                if (const toml::node* n = t.integer("seed", &seed))
                    if (seed < 0 || seed > 0xffffffffLL)
                        t.fail(Status::NotANumber, *n, "seed must lie between 0 and 4294967295");
                in.seed = uint32_t(seed);
                in.level = t.level("level", 0.5);
                break;
            }
            case Input::Kind::Sine:
            case Input::Kind::Saw:
            case Input::Kind::Pulse: {
                const toml::node* f = t.find("frequency");
                if (!f) t.missing("frequency", "how fast it runs, in Hz (frequency = 2)");
                in.frequency = t.number(*f, "frequency");
                if (!(in.frequency > 0.0)) t.fail(Status::NotANumber, *f, "frequency must be above 0 Hz");
                in.level = t.level("level", 0.5);
                if (in.kind == Input::Kind::Pulse) {
                    const toml::node* w = t.find("width");
                    in.width = w ? t.number(*w, "width") : 0.5;
                    if (w && !(in.width >= 0.0 && in.width <= 1.0))
                        t.fail(Status::NotANumber, *w, "width is the share of each period that is high: 0 to 1");
                }
                break;
            }
            case Input::Kind::Silence:
            case Input::Kind::File:
                break;
        }
    }

    // ---- Modules

    void readModule(const std::string& name, const toml::node& node) {
        const std::string subject = "module " + inQuotes(name);
        if (name.empty()) report_.fail(Status::Usage, placeOf(node.source()), subject, "give the module a name");
        if (!node.is_table())
            report_.fail(Status::Usage, placeOf(node.source()), subject,
                         "must be a table: [module." + name + "] with plugin = \"...\"");
        Table t(*node.as_table(), report_, subject);
        Module m;
        m.name = name;
        m.at = t.place();
        const toml::node* pluginNode = t.text("plugin", &m.plugin);
        const toml::node* set = t.find("set");
        t.finish("plugin, set");
        if (!pluginNode) t.missing("plugin", "the plug-in file, e.g. plugin = \"Stepper.so\"");
        m.loaded = load(t, *pluginNode, m.plugin);
        if (set) {
            if (!set->is_table())
                t.fail(Status::Usage, *set, "set must be a table of PIN = VALUE, e.g. set = { Cutoff = \"2V\" }");
            for (const auto& [key, node] : inWrittenOrder(*set->as_table())) {
                const toml::node& value = *node;
                const Place at = placeOf(set->as_table()->find(key)->first.source());
                const PinDescription& pin = resolveModulePin(m, key, at);
                std::string text;
                if (value.is_string()) text = value.as_string()->get();
                else if (value.is_integer()) text = std::to_string(value.as_integer()->get());
                else if (value.is_floating_point()) text = session::formatNumber(value.as_floating_point()->get());
                else
                    report_.fail(Status::NotANumber, placeOf(value.source()), subject,
                                 "the value of " + inQuotes(pin.name) +
                                     " must be a number or a text (\"2V\", a choice's label)");
                addSetting(m, pin, text, placeOf(value.source()), false);
            }
        }
        patch_.modules.push_back(std::move(m));
    }

    std::shared_ptr<AnyPlugin> load(Table& t, const toml::node& at, const std::string& written) {
        const std::string path = findPlugin(t, at, written);
        std::error_code ec;
        const std::string key = fs::weakly_canonical(path, ec).string();
        auto cached = plugins_.find(key);
        if (cached != plugins_.end()) return cached->second;
        try {
            auto plugin = session::loadPlugin(path);
            plugins_.emplace(key, plugin);
            return plugin;
        } catch (const Error& e) {
            t.fail(e.status(), at, e.what());
        }
    }

    // Beside the patch (or absolute), else under the folders qnhost list looks in: the path
    // as written, or for a bare file name every plug-in of that name there.
    std::string findPlugin(Table& t, const toml::node& at, const std::string& written) {
        std::error_code ec;
        const fs::path p(written);
        if (written.empty()) t.fail(Status::NotAPlugin, at, "plugin names no file");
        if (p.is_absolute()) return written;
        const fs::path beside = folder_.empty() ? p : fs::path(folder_) / p;
        if (fs::exists(beside, ec)) return beside.string();
        std::vector<std::string> found;
        for (const std::string& folder : options_.pluginFolders) {
            const fs::path under = fs::path(folder) / p;
            if (fs::is_regular_file(under, ec)) {
                found.push_back(under.string());
                continue;
            }
            if (p.has_parent_path() || !fs::is_directory(folder, ec)) continue;
            for (const std::string& file : findPluginFiles(folder))
                if (fs::path(file).filename() == p) found.push_back(file);
        }
        std::string folders;
        for (const std::string& f : options_.pluginFolders) folders += (folders.empty() ? "" : ", ") + f;
        if (found.empty())
            t.fail(Status::NotAPlugin, at,
                   "no plug-in " + inQuotes(written) + ": it is not beside the patch (" + beside.string() + ")" +
                       (folders.empty() ? std::string() : " nor under " + folders + " (qnhost list shows those)"));
        if (found.size() > 1) {
            std::string list;
            for (const std::string& f : found) list += (list.empty() ? "" : ", ") + f;
            t.fail(Status::NotAPlugin, at,
                   inQuotes(written) + " names " + plural(found.size(), "plug-in", "plug-ins") + " (" + list +
                       "); write the one you mean with its folder, e.g. " +
                       inQuotes(fs::path(found.front()).parent_path().filename().string() + "/" + written));
        }
        return found.front();
    }

    const PinDescription& resolveModulePin(const Module& m, const std::string& text, const Place& at) {
        try {
            return session::resolvePin(m.description(), text);
        } catch (const Error& e) {
            report_.fail(e.status(), at, "module " + inQuotes(m.name), e.what());
        }
    }

    void addSetting(Module& m, const PinDescription& pin, const std::string& text, const Place& at,
                    bool commandLine) {
        const std::string subject = commandLine ? "--set " + m.name + "." + pin.name : "module " + inQuotes(m.name);
        if (!pin.input)
            report_.fail(Status::UnknownPin, at, subject, "pin " + session::pinLabel(pin) + " is an output; only inputs take values");
        double value = 0.0;
        try {
            value = session::parseValue(pin, text);
        } catch (const Error& e) {
            report_.fail(e.status(), at, subject, e.what());
        }
        for (Setting& s : m.settings)
            if (s.pin == pin.number) {
                if (!commandLine)
                    report_.fail(Status::Usage, at, subject,
                                 "pin " + session::pinLabel(pin) + " is set twice (also at line " +
                                     std::to_string(s.at.line) + ")");
                s = Setting{pin.number, value, text, at, true};
                return;
            }
        m.settings.push_back(Setting{pin.number, value, text, at, commandLine});
    }

    void readCommandLineSet(const std::string& text) {
        const auto eq = text.find_last_of('=');
        if (eq == std::string::npos || eq == 0)
            throw Error(Status::Usage, "--set " + text + " is not MODULE.PIN=VALUE; write for example --set \"" +
                                           patch_.modules.front().name + "." +
                                           (patch_.modules.front().description().pins.empty()
                                                ? std::string("Pin")
                                                : patch_.modules.front().description().pins.front().name) +
                                           "=0.5\"");
        const std::string target = text.substr(0, eq);
        int module = -1;
        std::string pinText;
        if (!moduleAndPin(target, &module, &pinText))
            throw Error(Status::UnknownModule, "--set " + text + ": the patch has no module " +
                                                   inQuotes(target.substr(0, target.find('.'))) + "; its modules are " +
                                                   moduleList() + " (write MODULE.PIN=VALUE)");
        Module& m = patch_.modules[size_t(module)];
        const PinDescription* pin = nullptr;
        try {
            pin = &session::resolvePin(m.description(), pinText);
        } catch (const Error& e) {
            throw Error(e.status(), "--set " + text + ": " + e.what());
        }
        addSetting(m, *pin, text.substr(eq + 1), Place{}, true);
    }

    // ---- Names

    void checkNames() {
        for (const Module& m : patch_.modules)
            for (const Input& in : patch_.inputs)
                if (in.name == m.name)
                    report_.fail(Status::Usage, m.at, "module " + inQuotes(m.name),
                                 "an input has the same name (line " + std::to_string(in.at.line) +
                                     "); give one of them another name");
    }

    std::string moduleList() const {
        std::string out;
        for (const Module& m : patch_.modules) out += (out.empty() ? "" : ", ") + m.name;
        return out;
    }
    std::string inputList() const {
        std::string out;
        for (const Input& in : patch_.inputs) out += (out.empty() ? "" : ", ") + in.name;
        return out.empty() ? "none" : out;
    }

    // "filter.Signal Out": the module whose name and a dot begin the text (the longest, as
    // names may hold dots), and the rest.
    bool moduleAndPin(const std::string& text, int* module, std::string* pin) const {
        size_t best = 0;
        for (size_t k = 0; k < patch_.modules.size(); ++k) {
            const std::string& name = patch_.modules[k].name;
            if (text.size() > name.size() + 1 && text.compare(0, name.size(), name) == 0 &&
                text[name.size()] == '.' && name.size() >= best) {
                best = name.size();
                *module = int(k);
            }
        }
        if (best == 0) return false;
        *pin = text.substr(best + 1);
        return true;
    }

    // An input's name, or MODULE.PIN (either direction; the caller checks which it needs).
    struct End {
        Source source;      // a patch input, or a module and its pin
        bool input = false;  // the module's pin is an input
        const PinDescription* pin = nullptr;
    };
    End endpoint(const std::string& text, const toml::node& at, const std::string& subject) {
        End e;
        for (size_t k = 0; k < patch_.inputs.size(); ++k)
            if (patch_.inputs[k].name == text) {
                e.source.input = int(k);
                return e;
            }
        int module = -1;
        std::string pinText;
        if (!moduleAndPin(text, &module, &pinText)) {
            const auto dot = text.find('.');
            report_.fail(Status::UnknownModule, placeOf(at.source()), subject,
                         dot == std::string::npos
                             ? "the patch has no input " + inQuotes(text) + " (its inputs: " + inputList() +
                                   "); write an input's name or MODULE.PIN"
                             : "the patch has no module " + inQuotes(text.substr(0, dot)) + " (its modules: " +
                                   moduleList() + "; its inputs: " + inputList() + ")");
        }
        const Module& m = patch_.modules[size_t(module)];
        e.pin = &resolveModulePin(m, pinText, placeOf(at.source()));
        e.source.module = module;
        e.source.pin = e.pin->number;
        e.input = e.pin->input;
        return e;
    }

    std::string pinName(const End& e) const {
        return e.source.isInput() ? "input " + inQuotes(patch_.inputs[size_t(e.source.input)].name)
                                  : inQuotes(patch_.modules[size_t(e.source.module)].name + "." + e.pin->name);
    }

    // ---- Wires

    void readWire(const toml::table& table) {
        Table t(table, report_, "wire");
        std::string from;
        const toml::node* fromNode = t.text("from", &from);
        const toml::node* toNode = t.find("to");
        t.finish("from, to");
        if (!fromNode) t.missing("from", "where the wire starts: MODULE.PIN of an output, or an input's name");
        if (!toNode) t.missing("to", "the input it feeds: MODULE.PIN (or a list of them)");

        const End source = endpoint(from, *fromNode, "wire from " + inQuotes(from));
        if (!source.source.isInput()) {
            if (source.input)
                t.fail(Status::BadWire, *fromNode,
                       pinName(source) + " is an input; a wire starts at a module's output or a patch input");
            if (!source.pin->audio())
                t.fail(Status::BadWire, *fromNode,
                       pinName(source) + " is " + kindOf(*source.pin) + ", and a wire carries samples");
        }
        std::vector<const toml::node*> targets;
        if (toNode->is_string()) {
            targets.push_back(toNode);
        } else if (toNode->is_array() && !toNode->as_array()->empty()) {
            for (const toml::node& n : *toNode->as_array()) {
                if (!n.is_string()) t.fail(Status::Usage, n, "to's items must be MODULE.PIN texts in quotes");
                targets.push_back(&n);
            }
        } else {
            t.fail(Status::Usage, *toNode, "to must be MODULE.PIN in quotes, or a list of them");
        }
        for (const toml::node* n : targets) {
            const std::string to = n->as_string()->get();
            const std::string subject = "wire from " + inQuotes(from) + " to " + inQuotes(to);
            const End target = endpoint(to, *n, subject);
            const Place at = placeOf(n->source());
            if (target.source.isInput())
                report_.fail(Status::BadWire, at, subject,
                             pinName(target) + " is a patch input, which takes no wire; a wire goes into a module's input (MODULE.PIN)");
            if (!target.input)
                report_.fail(Status::BadWire, at, subject,
                             pinName(target) + " is an output; a wire goes from an output into an input, never into an output");
            if (!target.pin->audio())
                report_.fail(Status::BadWire, at, subject,
                             pinName(target) + " is " + kindOf(*target.pin) +
                                 ", and a wire carries samples; give it a value with set = { " + inQuotes(target.pin->name) +
                                 " = ... } instead");
            if (const Wire* other = patch_.wireInto(target.source.module, target.pin->number))
                report_.fail(Status::BadWire, at, subject,
                             pinName(target) + " already takes the wire from " + inQuotes(patch_.name(other->from)) +
                                 " (line " + std::to_string(other->at.line) + "); an input takes one wire at most");
            patch_.wires.push_back(Wire{source.source, target.source.module, target.pin->number, at});
        }
    }

    void checkSettings() {
        for (const Wire& w : patch_.wires) {
            const Module& m = patch_.modules[size_t(w.module)];
            for (const Setting& s : m.settings)
                if (s.pin == w.pin) {
                    const std::string pin = inQuotes(m.name + "." + m.description().pin(w.pin)->name);
                    if (s.fromCommandLine)
                        throw Error(Status::Usage, "--set " + m.name + "." + m.description().pin(w.pin)->name +
                                                       ": " + pin + " is fed by the wire at " + report_.source() +
                                                       ":" + std::to_string(w.at.line) + "; it cannot also be set");
                    report_.fail(Status::Usage, s.at, "module " + inQuotes(m.name),
                                 pin + " is fed by the wire at line " + std::to_string(w.at.line) +
                                     "; it cannot also be set");
                }
        }
    }

    // ---- Output

    void readOutput(const toml::table& table) {
        Table t(table, report_, "output");
        const toml::node* channels = t.find("channels");
        for (const char* key : {"sample_rate", "seconds"}) t.find(key);
        t.finish("channels, sample_rate, seconds");
        if (!channels) t.missing("channels", "the output file's channels, e.g. channels = [\"filter.Signal Out\"]");
        if (!channels->is_array() || channels->as_array()->empty())
            t.fail(Status::Usage, *channels, "channels must be a list of MODULE.PIN or input names, e.g. [\"filter.Signal Out\"]");
        for (const toml::node& n : *channels->as_array()) {
            if (!n.is_string()) t.fail(Status::Usage, n, "channels' items must be MODULE.PIN texts in quotes");
            const std::string text = n.as_string()->get();
            const std::string subject = "output channel " + inQuotes(text);
            const End e = endpoint(text, n, subject);
            if (!e.source.isInput() && e.input)
                report_.fail(Status::BadWire, placeOf(n.source()), subject,
                             pinName(e) + " is an input; an output channel takes a module's output or a patch input");
            if (!e.source.isInput() && !e.pin->audio())
                report_.fail(Status::BadWire, placeOf(n.source()), subject,
                             pinName(e) + " is " + kindOf(*e.pin) + "; an output channel takes samples");
            patch_.channels.push_back(Channel{e.source, text});
        }
        if (const toml::node* rate = t.find("sample_rate")) {
            const double r = t.number(*rate, "sample_rate");
            if (!(r >= 1000.0 && r <= 768000.0))
                t.fail(Status::NotANumber, *rate, "sample_rate must lie between 1000 and 768000 Hz");
            rate_ = float(r);
            rateAt_ = placeOf(rate->source());
        }
        if (const toml::node* s = t.find("seconds")) {
            patch_.seconds = t.number(*s, "seconds");
            if (!(patch_.seconds >= 0.0 && patch_.seconds <= 86400.0))
                t.fail(Status::NotANumber, *s, "seconds must lie between 0 and 86400");
        }
    }

    void checkRates() {
        const Input* first = nullptr;
        for (const Input& in : patch_.inputs) {
            if (in.kind != Input::Kind::File) continue;
            patch_.longestFile = std::max(patch_.longestFile, in.frames);
            if (!first) {
                first = &in;
                continue;
            }
            if (in.fileRate != first->fileRate)
                report_.fail(Status::SampleRateMismatch, in.at, "input " + inQuotes(in.name),
                             in.file + " is " + session::formatNumber(in.fileRate) + " Hz, but " + first->file +
                                 " (input " + inQuotes(first->name) + ") is " + session::formatNumber(first->fileRate) +
                                 " Hz; resample them to one rate first");
        }
        if (first && rate_ > 0.0f && rate_ != first->fileRate)
            report_.fail(Status::SampleRateMismatch, rateAt_, "output",
                         "sample_rate is " + session::formatNumber(rate_) + " Hz, but " + first->file + " is " +
                             session::formatNumber(first->fileRate) + " Hz; drop sample_rate or resample the file");
        patch_.sampleRate = first ? first->fileRate : rate_ > 0.0f ? rate_ : 48000.0f;
    }

    Reporter report_;
    std::string folder_;
    const ReadOptions& options_;
    Patch patch_;
    std::map<std::string, std::shared_ptr<AnyPlugin>> plugins_;
    float rate_ = 0.0f;
    Place rateAt_;
};

}  // namespace

const Wire* Patch::wireInto(int module, int32_t pin) const {
    for (const Wire& w : wires)
        if (w.module == module && w.pin == pin) return &w;
    return nullptr;
}

std::string Patch::name(const Source& source) const {
    if (source.isInput()) return inputs[size_t(source.input)].name;
    const Module& m = modules[size_t(source.module)];
    const PinDescription* p = m.description().pin(source.pin);
    return m.name + "." + (p ? p->name : std::to_string(source.pin));
}

std::string volts(double sampleValue) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g V", sampleValue * 10.0);
    return text;
}

std::string Input::describe() const {
    switch (kind) {
        case Kind::File:
            return "file " + file + ", channel " + std::to_string(channel + 1);
        case Kind::Silence:
            return "silence";
        case Kind::Constant:
            return "constant " + volts(value);
        case Kind::Noise:
            return "noise, seed " + std::to_string(seed) + ", " + volts(level);
        case Kind::Sine:
            return "sine " + session::formatNumber(frequency) + " Hz, " + volts(level);
        case Kind::Saw:
            return "saw " + session::formatNumber(frequency) + " Hz, " + volts(level);
        case Kind::Pulse:
            return "pulse " + session::formatNumber(frequency) + " Hz, width " + session::formatNumber(width) + ", " +
                   volts(level);
    }
    return {};
}

Patch parsePatch(const std::string& text, const std::string& source, const std::string& folder,
                 const ReadOptions& options) {
    return Reader(source, folder, options).read(text);
}

Patch readPatch(const std::string& path, const ReadOptions& options) {
    const std::string text = session::readWholeInput(path, kMaxPatchBytes, "patch", Status::Usage);
    return parsePatch(text, path, fs::path(path).parent_path().string(), options);
}

}  // namespace qnhost::patch
