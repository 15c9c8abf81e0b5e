#include "module_record.h"

#include <cmath>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/stat.h>

#include <toml++/toml.h>

namespace qn::host {

namespace {

// A record is a page of text; anything larger is not one.
constexpr std::uintmax_t kMaxRecordBytes = 1 << 20;

std::string where(const std::string& source, const toml::source_region& at) {
    if (at.begin.line == 0) return source;
    return source + ":" + std::to_string(at.begin.line) + ":" + std::to_string(at.begin.column);
}

[[noreturn]] void fail(const std::string& source, const toml::node& at, const std::string& what) {
    throw ModuleRecordError(where(source, at.source()) + ": " + what);
}

// One table of the record: every key read through it is marked, and finish() refuses the
// ones nobody read, so that a misspelt key is an error and never silently ignored.
class Table {
public:
    Table(const toml::table& table, std::string source, std::string name)
        : table_(table), source_(std::move(source)), name_(std::move(name)) {}

    const toml::node* find(const std::string& key) {
        used_.insert(key);
        return table_.get(key);
    }
    bool has(const std::string& key) const { return table_.contains(key); }

    std::string text(const std::string& key, bool required = false) {
        const toml::node* n = find(key);
        if (!n) {
            if (required) missing(key);
            return {};
        }
        if (!n->is_string()) fail(source_, *n, keyName(key) + " must be a text in quotes");
        return n->as_string()->get();
    }
    double number(const std::string& key, double fallback) {
        const toml::node* n = find(key);
        if (!n) return fallback;
        return numberOf(*n, keyName(key));
    }
    int64_t integer(const std::string& key, int64_t fallback) {
        const toml::node* n = find(key);
        if (!n) return fallback;
        if (!n->is_integer()) fail(source_, *n, keyName(key) + " must be a whole number");
        return n->as_integer()->get();
    }
    bool boolean(const std::string& key, bool fallback) {
        const toml::node* n = find(key);
        if (!n) return fallback;
        if (!n->is_boolean()) fail(source_, *n, keyName(key) + " must be true or false");
        return n->as_boolean()->get();
    }
    std::optional<RecordPin> pin(const std::string& key, bool required = false) {
        if (!has(key)) {
            if (required) missing(key);
            used_.insert(key);
            return std::nullopt;
        }
        RecordPin p;
        p.name = text(key);
        if (p.name.empty()) fail(source_, *table_.get(key), keyName(key) + " names no pin");
        return p;
    }
    std::vector<double> numbers(const std::string& key) {
        std::vector<double> out;
        for (const toml::node* n : array(key)) out.push_back(numberOf(*n, keyName(key) + "'s items"));
        return out;
    }
    std::vector<std::string> texts(const std::string& key) {
        std::vector<std::string> out;
        for (const toml::node* n : array(key)) {
            if (!n->is_string()) fail(source_, *n, keyName(key) + "'s items must be texts in quotes");
            out.push_back(n->as_string()->get());
        }
        return out;
    }
    // The tables of an array of tables ([[name]] or [{...}, ...]).
    std::vector<Table> tables(const std::string& key) {
        std::vector<Table> out;
        for (const toml::node* n : array(key)) {
            if (!n->is_table()) fail(source_, *n, keyName(key) + "'s items must be tables");
            out.emplace_back(*n->as_table(), source_, keyName(key));
        }
        return out;
    }
    std::optional<Table> table(const std::string& key) {
        const toml::node* n = find(key);
        if (!n) return std::nullopt;
        if (!n->is_table()) fail(source_, *n, keyName(key) + " must be a table");
        return Table(*n->as_table(), source_, keyName(key));
    }

    void finish() const {
        for (const auto& [key, value] : table_)
            if (!used_.count(std::string(key.str()))) {
                (void)value;
                throw ModuleRecordError(where(source_, key.source()) + ": unknown key " +
                                        keyName(std::string(key.str())) + " (misspelt?)");
            }
    }
    const std::string& source() const { return source_; }
    const toml::table& raw() const { return table_; }

private:
    std::string keyName(const std::string& key) const { return name_.empty() ? key : name_ + "." + key; }
    [[noreturn]] void missing(const std::string& key) const {
        fail(source_, table_, "the key " + keyName(key) + " is missing");
    }
    double numberOf(const toml::node& n, const std::string& what) const {
        double v = 0.0;
        if (n.is_integer()) v = double(n.as_integer()->get());
        else if (n.is_floating_point()) v = n.as_floating_point()->get();
        else fail(source_, n, what + " must be a number");
        if (!std::isfinite(v)) fail(source_, n, what + " must be a finite number");
        return v;
    }
    std::vector<const toml::node*> array(const std::string& key) {
        std::vector<const toml::node*> out;
        const toml::node* n = find(key);
        if (!n) return out;
        if (!n->is_array()) fail(source_, *n, keyName(key) + " must be a list in [ ]");
        for (const toml::node& item : *n->as_array()) out.push_back(&item);
        return out;
    }

    const toml::table& table_;
    std::string source_;
    std::string name_;
    std::set<std::string> used_;
};

ModuleRecord::Documented documentedFrom(Table& t) {
    ModuleRecord::Documented d;
    d.pin = t.pin("pin");
    d.what = t.text("what", true);
    t.finish();
    return d;
}

void readValidate(Table& v, ModuleRecord& r) {
    if (auto h = v.table("held")) {
        ModuleRecord::Held held;
        held.absolute = h->number("absolute", 0.0);
        held.perSample = h->number("per_sample", 0.0);
        held.ringsOut = h->boolean("rings_out", false);
        held.notBefore = h->integer("not_before", 0);
        held.why = h->text("why", true);
        h->finish();
        r.held = held;
    }
    for (Table& t : v.tables("documented")) r.documented.push_back(documentedFrom(t));
    for (Table& t : v.tables("unwritten")) r.unwritten.push_back(documentedFrom(t));
    for (Table& t : v.tables("realtime")) r.realtime.push_back(documentedFrom(t));
    if (auto d = v.table("diverges")) {
        ModuleRecord::Diverges div;
        for (Table& t : d->tables("ranges")) {
            ModuleRecord::Range range;
            range.pin = *t.pin("pin", true);
            range.low = t.number("low", 0.0);
            range.high = t.number("high", 0.0);
            t.finish();
            div.ranges.push_back(range);
        }
        div.what = d->text("what", true);
        d->finish();
        r.diverges = div;
    }
    for (Table& t : v.tables("exempt")) {
        ModuleRecord::Exempt e;
        e.heuristic = t.text("heuristic", true);
        e.why = t.text("why", true);
        t.finish();
        r.exempt.push_back(e);
    }
    v.finish();
}

const std::set<std::string> kViews = {"transfer", "response", "envelope", "steps", "waveforms"};
const std::set<std::string> kSignals = {"sine", "saw", "gate", "bursts"};
const std::set<std::string> kFeeds = {"mono", "stereo", "gates"};

std::string oneOf(Table& t, const std::string& key, const std::set<std::string>& allowed, bool required) {
    const std::string value = t.text(key, required);
    if (value.empty() && !required) return value;
    if (!allowed.count(value)) {
        std::string list;
        for (const std::string& a : allowed) list += (list.empty() ? "" : ", ") + a;
        fail(t.source(), *t.raw().get(key), key + " is \"" + value + "\"; it is one of " + list);
    }
    return value;
}

void readPlot(Table& p, ModuleRecord& r) {
    ModuleRecord::Plot plot;
    plot.view = oneOf(p, "view", kViews, true);
    plot.signal = p.pin("signal");
    plot.sweep = p.pin("sweep");
    plot.sweepValues = p.numbers("sweep_values");
    plot.panel = p.pin("panel");
    plot.panelValues = p.numbers("panel_values");
    plot.rangeVolts = p.number("range_volts", 10.0);
    plot.product = p.pin("product");
    for (Table& t : p.tables("presets")) {
        ModuleRecord::PlotPreset preset;
        preset.pin = *t.pin("pin", true);
        preset.value = t.number("value", 0.0);
        t.finish();
        plot.presets.push_back(preset);
    }
    for (Table& t : p.tables("inputs")) {
        ModuleRecord::PlotSignal s;
        s.pin = *t.pin("pin", true);
        s.kind = oneOf(t, "signal", kSignals, true);
        s.frequency = t.number("frequency", 0.0);
        s.volts = t.number("volts", 0.0);
        t.finish();
        plot.inputs.push_back(s);
    }
    for (Table& t : p.tables("ramps")) {
        ModuleRecord::PlotRamp ramp;
        ramp.pin = *t.pin("pin", true);
        ramp.from = t.number("from", 0.0);
        ramp.to = t.number("to", 0.0);
        t.finish();
        plot.ramps.push_back(ramp);
    }
    plot.seconds = p.number("seconds", 1.0);
    plot.excerptStart = p.number("excerpt_start", 0.0);
    plot.excerptLength = p.number("excerpt_length", 0.0);
    plot.spectrum = p.boolean("spectrum", false);
    p.finish();
    r.plot = plot;
}

void readDemo(Table& d, ModuleRecord& r) {
    ModuleRecord::Demo demo;
    demo.order = int(d.integer("order", 0));
    demo.slug = d.text("slug", true);
    demo.text = d.text("text", true);
    demo.feed = oneOf(d, "feed", kFeeds, false);
    if (demo.feed.empty()) demo.feed = "mono";
    for (Table& t : d.tables("settings")) {
        RecordSetting s;
        s.pin = *t.pin("pin", true);
        s.value = t.text("value", true);
        t.finish();
        demo.settings.push_back(s);
    }
    if (auto s = d.table("steps")) {
        demo.stepsPin = s->pin("pin", true);
        demo.stepsValues = s->texts("values");
        s->finish();
    }
    if (auto s = d.table("sweep")) {
        demo.sweepPin = s->pin("pin", true);
        demo.sweepFrom = s->text("from", true);
        demo.sweepTo = s->text("to", true);
        demo.sweepBack = s->boolean("back", false);
        s->finish();
    }
    d.finish();
    r.demo = demo;
}

std::string pinList(const PluginDescription& plugin) {
    std::string list;
    for (const PinDescription& p : plugin.pins)
        list += (list.empty() ? "" : ", ") + std::to_string(p.number) + " \"" + p.name + "\"";
    return list;
}

enum class Want { AnyPin, Input, AudioInput };

void resolve(RecordPin& pin, const PluginDescription& plugin, const ModuleRecord& record, Want want,
             const std::string& what) {
    const PinDescription* found = nullptr;
    for (const PinDescription& p : plugin.pins)
        if (p.name == pin.name) {
            found = &p;
            break;
        }
    if (!found)
        throw ModuleRecordError(record.path + ": " + what + " names the pin \"" + pin.name + "\", which " +
                                plugin.path + " does not have (its pins: " + pinList(plugin) + ")");
    if (want != Want::AnyPin && !found->input)
        throw ModuleRecordError(record.path + ": " + what + " names \"" + pin.name + "\", an output; it takes an input");
    if (want == Want::AudioInput && !found->audio())
        throw ModuleRecordError(record.path + ": " + what + " names \"" + pin.name +
                                "\", which is no audio input; it takes an audio input");
    pin.number = found->number;
}

void resolve(std::optional<RecordPin>& pin, const PluginDescription& plugin, const ModuleRecord& record, Want want,
             const std::string& what) {
    if (pin) resolve(*pin, plugin, record, want, what);
}

std::string readBounded(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) throw ModuleRecordError(path + ": cannot be read");
    if (!S_ISREG(st.st_mode)) throw ModuleRecordError(path + ": not a regular file");
    if (std::uintmax_t(st.st_size) > kMaxRecordBytes)
        throw ModuleRecordError(path + ": " + std::to_string(st.st_size) + " bytes is too large for a module record");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ModuleRecordError(path + ": cannot be read");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

bool ModuleRecord::isSignal(int32_t pin) const {
    for (const RecordPin& p : signals)
        if (p.number == pin) return true;
    return false;
}

bool ModuleRecord::isGate(int32_t pin) const {
    for (const RecordPin& p : gates)
        if (p.number == pin) return true;
    return false;
}

bool ModuleRecord::isSetting(const PinDescription& pin) const {
    return pin.input && pin.audio() && !isSignal(pin.number) && !isGate(pin.number);
}

const ModuleRecord::Exempt* ModuleRecord::exemptFrom(const std::string& heuristic) const {
    for (const Exempt& e : exempt)
        if (e.heuristic == heuristic) return &e;
    return nullptr;
}

ModuleRecord parseModuleRecord(const std::string& text, const std::string& source) {
    toml::table root;
    try {
        root = toml::parse(text, source);
    } catch (const toml::parse_error& e) {
        throw ModuleRecordError(where(source, e.source()) + ": " + std::string(e.description()));
    }
    ModuleRecord r;
    r.path = source;
    Table top(root, source, "");
    r.id = top.text("id", true);
    const int64_t generation = top.integer("generation", 0);
    if (generation != 2 && generation != 3) fail(source, root, "generation is 2 or 3");
    r.generation = int(generation);
    r.folder = top.text("folder", true);
    if (auto pins = top.table("pins")) {
        for (const std::string& name : pins->texts("signals")) r.signals.push_back(RecordPin{name, -1});
        for (const std::string& name : pins->texts("gates")) r.gates.push_back(RecordPin{name, -1});
        r.stereo = pins->boolean("stereo", false);
        pins->finish();
    }
    if (auto render = top.table("render")) {
        for (Table& t : render->tables("silent_when")) {
            ModuleRecord::SilentWhen w;
            w.pin = *t.pin("pin", true);
            w.value = t.text("value", true);
            w.why = t.text("why", true);
            t.finish();
            r.silentWhen.push_back(w);
        }
        render->finish();
    }
    if (auto v = top.table("validate")) readValidate(*v, r);
    if (auto p = top.table("plot")) readPlot(*p, r);
    if (auto d = top.table("demo")) readDemo(*d, r);
    if (auto b = top.table("bench")) {
        r.benchReference = b->text("reference", true);
        b->finish();
    }
    top.finish();
    return r;
}

void resolveModuleRecord(ModuleRecord& r, const PluginDescription& plugin) {
    std::set<int32_t> seen;
    for (auto [list, key] : {std::pair{&r.signals, "pins.signals"}, std::pair{&r.gates, "pins.gates"}})
        for (RecordPin& p : *list) {
            resolve(p, plugin, r, Want::AudioInput, key);
            if (!seen.insert(p.number).second)
                throw ModuleRecordError(r.path + ": pins names \"" + p.name + "\" twice");
        }
    if (r.stereo && r.signals.size() < 2)
        throw ModuleRecordError(r.path + ": pins.stereo needs two or more signals, the channels of one signal");
    for (ModuleRecord::SilentWhen& w : r.silentWhen) resolve(w.pin, plugin, r, Want::Input, "render.silent_when");
    for (auto* list : {&r.documented, &r.unwritten, &r.realtime})
        for (ModuleRecord::Documented& d : *list) resolve(d.pin, plugin, r, Want::Input, "validate");
    if (r.diverges)
        for (ModuleRecord::Range& range : r.diverges->ranges)
            resolve(range.pin, plugin, r, Want::Input, "validate.diverges.ranges");
    if (r.plot) {
        ModuleRecord::Plot& p = *r.plot;
        resolve(p.signal, plugin, r, Want::AudioInput, "plot.signal");
        resolve(p.sweep, plugin, r, Want::Input, "plot.sweep");
        resolve(p.panel, plugin, r, Want::Input, "plot.panel");
        resolve(p.product, plugin, r, Want::AudioInput, "plot.product");
        for (auto& x : p.presets) resolve(x.pin, plugin, r, Want::Input, "plot.presets");
        for (auto& x : p.inputs) resolve(x.pin, plugin, r, Want::AudioInput, "plot.inputs");
        for (auto& x : p.ramps) resolve(x.pin, plugin, r, Want::Input, "plot.ramps");
    }
    if (r.demo) {
        ModuleRecord::Demo& d = *r.demo;
        for (RecordSetting& s : d.settings) resolve(s.pin, plugin, r, Want::Input, "demo.settings");
        resolve(d.stepsPin, plugin, r, Want::Input, "demo.steps");
        resolve(d.sweepPin, plugin, r, Want::Input, "demo.sweep");
    }
}

std::string moduleRecordPath(const std::string& pluginPath) {
    const size_t slash = pluginPath.find_last_of('/');
    const size_t dot = pluginPath.find_last_of('.');
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (hasExtension ? pluginPath.substr(0, dot) : pluginPath) + ".toml";
}

std::shared_ptr<const ModuleRecord> findModuleRecord(const PluginDescription& plugin) {
    const std::string path = moduleRecordPath(plugin.path);
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return nullptr;
    auto record = std::make_shared<ModuleRecord>(parseModuleRecord(readBounded(path), path));
    if (record->id != plugin.id || record->generation != plugin.generation) return nullptr;
    resolveModuleRecord(*record, plugin);
    return record;
}

std::vector<const PinDescription*> signalInputs(const PluginDescription& plugin, const ModuleRecord* record) {
    std::vector<const PinDescription*> out;
    if (!record) return plugin.audioInputs();
    for (const RecordPin& p : record->signals)
        if (const PinDescription* d = plugin.pin(p.number)) out.push_back(d);
    return out;
}

}  // namespace qn::host
