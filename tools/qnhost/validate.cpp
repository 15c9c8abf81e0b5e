#include "validate.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "host.h"
#include "realtime_trap.h"
#include "session.h"
#include "validate_cases.h"

namespace qnhost::validate {

namespace {

using session::formatNumber;

// How far an output announced static may move from the level the host holds while its
// instance sleeps, by what each module's documentation says of its static outputs: the
// distance allowed at the request, a part that grows with every sample from the request
// (a follower still decaying), and whether the output may still move between the
// announcement and the request (a routine that rings out for one block).
struct HeldBound {
    const char* id;
    double absolute;
    double perSample;
    bool ringsOut;
    const char* why;
    // How many samples after the last event an announcement must come to promise anything:
    // 0 for a module that announces at the event; 1 for one that watches its output again
    // after any event and announces once settled (an announcement at the event's own sample
    // was made before it).
    int64_t notBefore = 0;
};
const HeldBound kHeldBound[] = {
    {"My MOX Waveshaper", 0.0, 0.0, false, "memoryless: static inputs give one constant, exactly"},
    {"QN Step Sequencer", 0.0, 0.0, false, "a sample-and-hold: from a step change it repeats one value, exactly"},
    {"My MOX MVCFL LP2", 0.0, 0.0, true,
     "the filter rings out on its last input for one block after the announcement, then runs no more"},
    {"My JA DS", 0.0, 0.0, false, "memoryless: a static input gives one constant, exactly"},
    {"KW SDA", 0.0, 0.0, false, "memoryless: a static product, or a static zero on either input, gives one constant"},
    {"pw:PeakFollow", 0.0, 1e-8, false,
     "announced static once neighbouring samples differ by at most 1e-8; it goes on decaying at most that "
     "much per sample",
     1},
    {"Pellwin Quantizer", 0.0, 0.0, false, "a static signal and step round to one constant, exactly"},
    {"ST_Bal_Vol_ZL2003", 0.0, 0.0, false, "static only when nothing streams or a gain is zero: one constant"},
    {"PitchShifter_ZL2007", 0.0, 0.0, false, "announced static only when switched off, writing zeros"},
};
// Any other plug-in: rounding only.
constexpr HeldBound kForeignBound = {"", 1e-6, 0.0, false, "rounding only"};

const HeldBound& heldBound(const std::string& id) {
    for (const HeldBound& b : kHeldBound)
        if (id == b.id) return b;
    return kForeignBound;
}

// The worst distance of an output from the held level beyond what its bound allows.
struct Drift {
    const HeldBound* bound = &kForeignBound;
    double excess = 0.0, diff = 0.0, allowed = 0.0;
    int64_t at = -1, announced = -1, request = -1;

    // out at sample t; the request in the call that ends at sample requestEnd, whose last
    // sample gave the level.
    void see(float out, float level, int64_t t, int64_t announcedAt, int64_t requestEnd) {
        const double d = std::fabs(double(out) - double(level));
        const double a = bound->absolute + bound->perSample * double(std::llabs(t - (requestEnd - 1)));
        const double e = std::isnan(d) ? std::numeric_limits<double>::infinity() : d - a;
        if (e > excess) {
            excess = e;
            diff = std::isnan(d) ? std::numeric_limits<double>::infinity() : d;
            allowed = a;
            at = t;
            announced = announcedAt;
            request = requestEnd;
        }
    }
    // The held instance's outputs from the announcement to the request (in the call ending
    // at requestEnd): they already hold the level the host will hold, unless the module
    // rings out there.
    void seeHeld(const std::vector<std::vector<float>>& outputs, int64_t announcedAt, int64_t requestEnd) {
        if (bound->ringsOut) return;
        for (const std::vector<float>& o : outputs)
            for (int64_t t = announcedAt; t < requestEnd && t < int64_t(o.size()); ++t)
                see(o[size_t(t)], o[size_t(requestEnd - 1)], t, announcedAt, requestEnd);
    }
    // A host that keeps calling after the request: the call of n samples from pos against
    // the levels the outputs held at the request.
    void seeKept(const InstanceDriver& kept, const std::vector<const PinDescription*>& outs,
                 const std::vector<float>& levels, int64_t pos, int32_t n, int64_t announcedAt, int64_t requestEnd) {
        for (size_t k = 0; k < outs.size(); ++k) {
            const float* b = kept.outputBuffer(outs[k]->number);
            for (int32_t i = 0; b && i < n; ++i) see(b[i], levels[k], pos + i, announcedAt, requestEnd);
        }
    }
    bool exceeded() const { return excess > 0.0; }
    std::string text() const {
        return "announced static from sample " + std::to_string(announced) + ", the output moved " + formatNumber(diff) +
               " away from the level the host holds while it sleeps (at sample " + std::to_string(at) +
               ", the request at " + std::to_string(request) + "; allowed there " + formatNumber(allowed) + ": " +
               bound->why + ")";
    }
};

const char* requestName(const PluginDescription& d) {
    return d.generation == 3 ? "sleep" : "idle";
}

// The request is owed within one block of the announcement of every output static from
// announced (and of every input static from inputsStatic; -1: all along): the fault once the
// call ending at end is past that, else empty.
std::string requestOverdue(const PluginDescription& d, int64_t announced, int64_t inputsStatic, int64_t end,
                           int32_t block) {
    if (end < std::max(announced, inputsStatic) + 2 * int64_t(block)) return {};
    return "every output was announced static from sample " + std::to_string(announced) +
           (inputsStatic < 0 ? std::string(" but")
                             : " (every input static from sample " + std::to_string(inputsStatic) + "), but") +
           " no request to " + requestName(d) + " came by sample " + std::to_string(end) + " (promised: one block of " +
           std::to_string(block) + " after)";
}

// A host that keeps calling after the request in the call ending at asked is asked again in
// every call: the fault for the call ending at end, which did not.
std::string notAskedAgain(const PluginDescription& d, int64_t asked, int64_t end) {
    return "a host that kept calling after the request at sample " + std::to_string(asked) + " was no longer asked to " +
           requestName(d) + " in the call ending at sample " + std::to_string(end);
}

const std::vector<std::string> kChecks = {
    "library.load",   "library.exports", "library.links",     "library.reload",     "library.instances",
    "process.noise",  "process.extremes", "process.levels",   "process.nonfinite",  "determinism",
    "realtime",       "sleep",           "threads",           "process.fenced",     "process.denormal",
    "heuristics",
    "interface.identity", "interface.lifetime", "interface.create", "interface.codes", "interface.records",
    "interface.events",
};

// Results a module's own documentation gives for an input outside its use, so that they are
// no fault: the plug-in's id, the pin, and what the documentation says.
struct Documented {
    const char* id;
    int32_t pin;
    const char* what;
};
const Documented kDocumented[] = {
    {"My MOX Waveshaper", 1, "the shape input is not limited; a = 1 gives NaN and a beyond 0..1 poles"},
};

const Documented* documented(const PluginDescription& d, int32_t pin) {
    for (const Documented& x : kDocumented)
        if (d.id == x.id && pin == x.pin) return &x;
    return nullptr;
}

// Modules whose documentation lets their arithmetic diverge for inputs outside their
// ranges (used unchanged, nothing checked): a non-finite output is no fault in a call in
// which an input lies outside its range, but every call with every input within range
// gives finite output again. A range the plug-in registers for a pin wins over these.
struct InRange {
    int32_t pin;
    double low, high;
};
struct Diverges {
    const char* id;
    InRange ranges[3];
    const char* what;
};
const Diverges kDiverges[] = {
    // The resonance where the loop stays bounded for full-scale input at every fixed cutoff.
    {"My MOX MVCFL LP2",
     {{0, -1.0, 1.0}, {1, 0.0, 1.0}, {2, -0.5, 0.5}},
     "the filter uses a cutoff outside 0..1, a large resonance or a signal beyond full scale unchanged and "
     "checks nothing, so its arithmetic may run to infinity; it starts again from rest after that call"},
};

const Diverges* diverges(const PluginDescription& d) {
    for (const Diverges& x : kDiverges)
        if (d.id == x.id) return &x;
    return nullptr;
}

// Heuristics of --strict that a module's documentation answers: the plug-in's id, the
// heuristic and the reason.
struct Exempt {
    const char* id;
    const char* heuristic;
    const char* why;
};
const Exempt kExempt[] = {
    {"QN Step Sequencer", "could-sleep",
     "it announces its output streaming after every event and static only at a step change, so with no gate "
     "it keeps running"},
};

const Exempt* exempt(const PluginDescription& d, const std::string& heuristic) {
    for (const Exempt& x : kExempt)
        if (d.id == x.id && heuristic == x.heuristic) return &x;
    return nullptr;
}

// Output peak over the signal's peak (at least full scale) beyond which a gain is unlikely meant: 40 dB.
constexpr double kGainLimit = 100.0;

// ---- Running a tool as a child process --------------------------------------------------------

struct ProgramOutput {
    bool started = false;  // false: the program is not installed
    int status = -1;
    std::string text;
};

// argv[0] looked up on PATH; no shell, so the plug-in's path is only ever an argument.
ProgramOutput runProgram(const std::vector<std::string>& argv) {
    ProgramOutput out;
    int fds[2];
    if (pipe(fds) != 0) return out;
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return out;
    }
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(fds[1]);
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) out.text.append(buffer, size_t(n));
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    out.started = out.status != 127;
    return out;
}

// ---- Driving instances -------------------------------------------------------------------------

struct Move {
    int64_t sample;
    int32_t pin;
    bool streaming;  // audio pins: starts streaming; otherwise static at value
    double value;
};

struct Scenario {
    float rate = 48000.0f;
    int32_t block = 64;
    int64_t length = 0;
    std::vector<std::pair<int32_t, std::vector<float>>> streams;  // audio inputs streaming from 0
    std::vector<std::pair<int32_t, double>> values;              // static before the start
    std::vector<Move> moves;                                     // sorted by sample
    bool finiteInput = true;  // judge the outputs (only when every input is finite)
    // >= 0: every input is back in its range from this sample; an output still not finite
    // two blocks later is corrupted for good, the worse fault.
    int64_t backInRange = -1;
};

// What an outcome's fault is, so that callers judge it without reading its text.
enum class FaultKind {
    None,
    NoInstance,
    WrittenOutside,   // a guard zone was written
    Unwritten,        // an owed output sample kept the host's fill
    InputModified,    // a streaming input's buffer changed
    NonFinite,        // NaN or an infinity from finite input
    Subnormal,        // a subnormal from finite input
    StillNonFinite,   // not finite two blocks after every input was back in its range
};

struct Outcome {
    std::string fault;     // the first fault, empty when none
    bool failed = false;   // fault is a failure, not a warning
    FaultKind kind = FaultKind::None;
    // StillNonFinite: the kind of the fault before it, which its text quotes.
    FaultKind before = FaultKind::None;
    std::vector<std::vector<std::vector<float>>> outputs;  // [copy][output][sample]
    const char* documented = nullptr;  // what the module's documentation excused, if anything
};

// The block of n samples from pos as the host hands it over: the streams' samples, and the
// moves [first, last) queued at their offsets within the block.
void feedBlock(InstanceDriver& driver, const Scenario& s, int64_t pos, int32_t n, size_t first, size_t last) {
    for (const auto& st : s.streams) {
        float* buffer = driver.inputBuffer(st.first);
        if (buffer) std::copy_n(st.second.begin() + pos, n, buffer);
    }
    for (size_t m = first; m < last; ++m) {
        const Move& mv = s.moves[m];
        const int32_t offset = int32_t(mv.sample - pos);
        if (mv.streaming) driver.startStreaming(offset, mv.pin);
        else driver.changeValue(offset, mv.pin, mv.value);
    }
}

const char* floatClass(float x) {
    if (std::isnan(x)) return "NaN";
    if (std::isinf(x)) return x > 0 ? "+Inf" : "-Inf";
    return "a subnormal";
}

// Runs the scenario through `copies` instances side by side, block by block, each fed the
// same, checking after every call what the host can see: the guard zones, the streaming
// inputs as they were written, and (for finite input) every output sample.
// Instances with guard zones, set up for the scenario; empty with the reason on failure.
std::vector<std::unique_ptr<InstanceDriver>> makeDrivers(AnyPlugin& plugin, const Scenario& s, int copies,
                                                         std::string* why) {
    std::vector<std::unique_ptr<InstanceDriver>> drivers;
    plugin.setGuardSamples(kGuard);
    for (int c = 0; c < copies; ++c) {
        auto driver = plugin.createDriver(s.rate, s.block, why);
        if (!driver) {
            drivers.clear();
            break;
        }
        for (const auto& st : s.streams) driver->setStreaming(st.first);
        for (const auto& v : s.values) driver->setValue(v.first, v.second);
        drivers.push_back(std::move(driver));
    }
    plugin.setGuardSamples(0);
    return drivers;
}

Outcome driveWith(const PluginDescription& d, std::vector<std::unique_ptr<InstanceDriver>>& drivers, const Scenario& s,
                  bool strict);

Outcome drive(AnyPlugin& plugin, const Scenario& s, int copies, bool strict) {
    std::string why;
    auto drivers = makeDrivers(plugin, s, copies, &why);
    if (drivers.empty()) {
        Outcome out;
        out.fault = "no instance at " + formatNumber(s.rate) + " Hz, block " + std::to_string(s.block) + ": " + why;
        out.failed = true;
        out.kind = FaultKind::NoInstance;
        return out;
    }
    return driveWith(plugin.description(), drivers, s, strict);
}

// Modules whose documentation keeps the framework's empty routine, which writes nothing,
// until a control pin first carries a value in its range: until then their output is
// unwritten by design.
const Documented kUnwrittenDocumented[] = {
    {"My JA DS", 3, "until the curve input first holds one of its choices, no routine writes the output"},
    {"KW SDA", 3, "until the curve input first holds one of its choices, no routine writes the output"},
};

bool inItsRange(const PinDescription& p, double value) {
    if (p.type == PinType::Choice) return p.choiceByValue(int32_t(value)) != nullptr && double(int32_t(value)) == value;
    if (p.hasRange) return value >= p.rangeLow && value <= p.rangeHigh;
    return true;
}

Outcome driveWith(const PluginDescription& d, std::vector<std::unique_ptr<InstanceDriver>>& drivers, const Scenario& s,
                  bool strict) {
    Outcome out;
    // The documented pin, while it has not yet held a value in its range.
    const Documented* unwrittenUntil = nullptr;
    for (const Documented& x : kUnwrittenDocumented) {
        const PinDescription* p = d.pin(x.pin);
        if (d.id != x.id || !p) continue;
        double start = p->defaultValue;
        for (const auto& v : s.values)
            if (v.first == x.pin) start = v.second;
        if (!inItsRange(*p, start)) unwrittenUntil = &x;
    }
    const int copies = int(drivers.size());
    const auto outs = d.audioOutputs();
    for (auto& dr : drivers) dr->setWriteCheck(true);
    out.outputs.assign(size_t(copies), std::vector<std::vector<float>>(outs.size(), std::vector<float>(size_t(s.length))));
    std::set<int32_t> streaming;
    for (const auto& st : s.streams) streaming.insert(st.first);

    bool warned = false;
    size_t nextMove = 0;
    for (int64_t pos = 0; pos < s.length; pos += s.block) {
        const int32_t n = int32_t(std::min<int64_t>(s.block, s.length - pos));
        std::set<int32_t> moved;
        const size_t firstMove = nextMove;
        while (nextMove < s.moves.size() && s.moves[nextMove].sample < pos + n) ++nextMove;
        for (auto& dr : drivers) feedBlock(*dr, s, pos, n, firstMove, nextMove);
        for (size_t m = firstMove; m < nextMove; ++m) moved.insert(s.moves[m].pin);
        const Documented* excusedBy = unwrittenUntil;  // in this block, where the value comes mid-block too
        for (size_t m = firstMove; m < nextMove; ++m)
            if (unwrittenUntil && s.moves[m].pin == unwrittenUntil->pin && !s.moves[m].streaming &&
                inItsRange(*d.pin(unwrittenUntil->pin), s.moves[m].value))
                unwrittenUntil = nullptr;

        for (int c = 0; c < copies; ++c) {
            InstanceDriver& dr = *drivers[size_t(c)];
            dr.process(n);
            // The call, for a fault's text only.
            const auto where = [&] {
                return "at sample " + std::to_string(pos) + " (a block of " + std::to_string(n) +
                       (copies > 1 ? ", instance " + std::to_string(c + 1) : std::string()) + ")";
            };
            int32_t pin = 0, element = 0;
            if (dr.guardBroken(&pin, &element)) {
                out.fault = "the buffer of pin " + session::pinLabel(*d.pin(pin)) + " was written " +
                            (element < 0 ? std::to_string(-element) + " element(s) before its start"
                                         : "at element " + std::to_string(element) + " of a buffer of " +
                                               std::to_string(s.block)) +
                            " in the call " + where();
                out.failed = true;
                out.kind = FaultKind::WrittenOutside;
                return out;
            }
            if (excusedBy && dr.unwritten(&pin, &element)) {
                out.documented = excusedBy->what;
            } else if (dr.unwritten(&pin, &element)) {
                out.fault = "output " + session::pinLabel(*d.pin(pin)) + " was not written at sample " +
                            std::to_string(pos + element) + " (element " + std::to_string(element) + ") in the call " +
                            where() + ": it still held the host's fill, a signalling NaN; a plug-in writes every "
                            "sample of each call until its output has been announced static for a block";
                out.failed = true;
                out.kind = FaultKind::Unwritten;
                return out;
            }
            for (const auto& st : s.streams) {
                if (!streaming.count(st.first) || moved.count(st.first)) continue;
                const float* buffer = dr.inputBuffer(st.first);
                if (!buffer) continue;
                for (int32_t i = 0; i < n; ++i)
                    if (std::memcmp(&buffer[i], &st.second[size_t(pos + i)], sizeof(float)) != 0) {
                        out.fault = "input " + session::pinLabel(*d.pin(st.first)) + " was modified: element " +
                                    std::to_string(i) + " held " + formatNumber(st.second[size_t(pos + i)]) +
                                    " and afterwards " + formatNumber(buffer[i]) + ", in the call " + where();
                        out.failed = true;
                        out.kind = FaultKind::InputModified;
                        return out;
                    }
            }
            for (size_t k = 0; k < outs.size(); ++k) {
                const float* buffer = dr.outputBuffer(outs[k]->number);
                if (!buffer) continue;
                std::copy_n(buffer, n, out.outputs[size_t(c)][k].begin() + pos);
                if (s.backInRange >= 0 && pos >= s.backInRange + 2 * int64_t(s.block)) {
                    for (int32_t i = 0; i < n; ++i)
                        if (!std::isfinite(buffer[i])) {
                            out.fault = "output " + session::pinLabel(*outs[k]) + " is " + floatClass(buffer[i]) +
                                        " at sample " + std::to_string(pos + i) + ", still after the input returned to its " +
                                        "range at sample " + std::to_string(s.backInRange) + " (first: " +
                                        (out.fault.empty() ? std::string("none before") : out.fault) + ")";
                            out.failed = true;
                            out.before = out.kind;
                            out.kind = FaultKind::StillNonFinite;
                            return out;
                        }
                    continue;
                }
                if (!s.finiteInput || warned) continue;
                for (int32_t i = 0; i < n; ++i) {
                    const int cls = std::fpclassify(buffer[i]);
                    if (cls == FP_NORMAL || cls == FP_ZERO) continue;
                    const bool fatal = cls != FP_SUBNORMAL || strict;
                    if (!out.fault.empty() && !fatal) break;
                    out.fault = "output " + session::pinLabel(*outs[k]) + " is " + floatClass(buffer[i]) +
                                " at sample " + std::to_string(pos + i) + " from finite input";
                    out.failed = fatal;
                    out.kind = cls == FP_SUBNORMAL ? FaultKind::Subnormal : FaultKind::NonFinite;
                    // With a return to range ahead, go on to see whether the output recovers.
                    if (fatal && s.backInRange < 0) return out;
                    warned = true;
                    break;
                }
            }
        }
        for (size_t m = firstMove; m < nextMove; ++m) {
            if (s.moves[m].streaming) streaming.insert(s.moves[m].pin);
            else streaming.erase(s.moves[m].pin);
        }
    }
    return out;
}

// Every audio input streams noise.
void feedNoise(const PluginDescription& d, std::mt19937_64& random, Scenario* s, int32_t except = -1000000) {
    bool first = true;
    for (const PinDescription* p : d.audioInputs()) {
        if (p->number != except) s->streams.push_back({p->number, noise(random, s->length, noiseRange(*p, first))});
        first = false;
    }
}

// A value a control may carry in normal use, or false for pins the host gives none.
bool randomValue(const PinDescription& p, std::mt19937_64& random, double* value) {
    switch (p.type) {
        case PinType::Choice:
            if (p.choices.empty()) return false;
            *value = p.choices[std::uniform_int_distribution<size_t>(0, p.choices.size() - 1)(random)].value;
            return true;
        case PinType::Int:
            *value = p.hasRange ? double(std::uniform_int_distribution<int64_t>(int64_t(p.rangeLow), int64_t(p.rangeHigh))(random))
                                : double(std::uniform_int_distribution<int>(0, 16)(random));
            return true;
        case PinType::Float:
        case PinType::Audio: {
            const auto r = noiseRange(p, false);
            *value = std::uniform_real_distribution<double>(r.first, r.second)(random);
            return true;
        }
        default:
            return false;
    }
}

// Every input moved now and then: values, choices, audio inputs to static and back.
std::vector<Move> randomMoves(const PluginDescription& d, std::mt19937_64& random, int64_t length) {
    std::vector<Move> moves;
    std::vector<const PinDescription*> inputs;
    for (const PinDescription& p : d.pins)
        if (p.input) inputs.push_back(&p);
    if (inputs.empty()) return moves;
    std::uniform_int_distribution<int64_t> gap(1, 700);
    for (int64_t t = gap(random); t < length; t += gap(random)) {
        const PinDescription& p = *inputs[std::uniform_int_distribution<size_t>(0, inputs.size() - 1)(random)];
        Move m{t, p.number, false, 0.0};
        if (p.audio() && random() % 2 == 0) m.streaming = true;
        else if (!randomValue(p, random, &m.value)) continue;
        moves.push_back(m);
    }
    return moves;
}

// Allocation a module's documentation makes in its reaction to an event (generation 2: the
// event entry), not in its process routine.
const Documented kRealtimeDocumented[] = {
    {"PitchShifter_ZL2007", -1,
     "the delay line is allocated when the module is switched on and freed when it is switched off, in its reaction "
     "to that pin's status change"},
};

std::string rateName(float rate) {
    return "r" + formatNumber(rate);
}

class Runner {
public:
    Runner(const std::string& path, const Options& o, const Sink& sink) : path_(path), o_(o), sink_(sink) {
        const auto colon = o.only.find(':');
        onlyCheck_ = o.only.substr(0, colon);
        if (colon != std::string::npos) onlyCase_ = o.only.substr(colon + 1);
    }

    void run() {
        begin("library.load", "open");
        LoadError error;
        plugin_ = AnyPlugin::load(path_, &error);
        if (!plugin_) {
            // Everything else needs the plug-in.
            report("library.load", "open", Verdict::Fail, error.message);
            return;
        }
        // Loaded again in a worker started after a crash, but reported once.
        if (selected("library.load", "open")) report("library.load", "open", Verdict::Pass, "");
        const PluginDescription& d = plugin_->description();

        if (selected("library.exports", "symbols")) exportsCheck(d);
        if (selected("library.links", "needed")) linksCheck();
        if (selected("library.reload", "x20")) reloadCheck();
        if (selected("library.instances", "x32")) instancesCheck(d);
        noiseCheck(d);
        extremesCheck(d);
        levelsCheck(d);
        nonfiniteCheck(d);
        determinismCheck(d);
        realtimeCheck(d);
        sleepCheck(d);
        threadsCheck(d);
        const CaseContext cases = context();
        fencedCheck(cases);
        denormalCheck(cases);
        heuristicsCheck(d);
        interfaceChecks(cases);
    }

private:
    bool selected(const std::string& check, const std::string& caseId = {}) const {
        if (!onlyCheck_.empty() && onlyCheck_ != check) return false;
        if (!caseId.empty() && o_.skip.count(check + ":" + caseId)) return false;
        return onlyCase_.empty() || caseId.empty() || onlyCase_ == caseId;
    }
    void begin(const std::string& check, const std::string& caseId) {
        if (sink_.begin) sink_.begin(check, caseId);
    }
    void report(const std::string& check, const std::string& caseId, Verdict v, const std::string& reason) {
        if (sink_.result) sink_.result(CaseResult{check, caseId, v, reason});
    }
    // pin: the input this case drives outside its use, whose documented results are no fault.
    void runCase(const std::string& check, const std::string& caseId, const std::function<Scenario(std::mt19937_64&)>& make,
                 int32_t pin = -1000000) {
        if (!selected(check, caseId)) return;
        begin(check, caseId);
        auto random = caseRandom(o_.seed, check, caseId);
        const Scenario s = make(random);
        if (s.finiteInput && diverges(plugin_->description())) {
            divergingCase(check, caseId, s, *diverges(plugin_->description()));
            return;
        }
        const Outcome r = drive(*plugin_, s, 1, o_.strict);
        const Documented* doc = documented(plugin_->description(), pin);
        if (doc && (r.kind == FaultKind::NonFinite || r.kind == FaultKind::Subnormal)) {
            report(check, caseId, Verdict::Pass, "documented: " + std::string(doc->what));
            return;
        }
        if (r.fault.empty() && r.documented) {
            report(check, caseId, Verdict::Pass, "documented: " + std::string(r.documented));
            return;
        }
        report(check, caseId, r.fault.empty() ? Verdict::Pass : r.failed ? Verdict::Fail : Verdict::Warn,
               subnormalNamed(r.fault, r.kind == FaultKind::Subnormal || r.before == FaultKind::Subnormal));
    }

    // A subnormal output breaks no rule: it is the first heuristic, named as such (subnormal:
    // the fault names a subnormal output).
    std::string subnormalNamed(const std::string& fault, bool subnormal) const {
        if (!subnormal) return fault;
        return fault + (o_.strict ? " (subnormal-output heuristic of --strict)" : " (subnormal-output heuristic; fails with --strict)");
    }

    // What each input's buffer holds at every sample of the scenario, as the driver fills it.
    static std::vector<std::pair<int32_t, std::vector<float>>> inputLevels(const PluginDescription& d, const Scenario& s) {
        std::vector<std::pair<int32_t, std::vector<float>>> levels;
        for (const PinDescription& p : d.pins) {
            if (!p.input) continue;
            const std::vector<float>* stream = nullptr;
            for (const auto& st : s.streams)
                if (st.first == p.number) stream = &st.second;
            double value = p.defaultValue;
            for (const auto& v : s.values)
                if (v.first == p.number) value = v.second;
            bool streams = stream != nullptr;
            std::vector<float> x(size_t(s.length));
            size_t m = 0;
            for (int64_t t = 0; t < s.length; ++t) {
                for (; m < s.moves.size() && s.moves[m].sample <= t; ++m) {
                    if (s.moves[m].pin != p.number) continue;
                    if (s.moves[m].streaming) streams = stream != nullptr;
                    else streams = false, value = s.moves[m].value;
                }
                x[size_t(t)] = streams ? (*stream)[size_t(t)] : float(value);
            }
            levels.push_back({p.number, std::move(x)});
        }
        return levels;
    }

    // A case on a module whose arithmetic may diverge outside its ranges: the outputs are
    // judged call by call, a non-finite one allowed only in a call in which an input lies
    // outside its range.
    void divergingCase(const std::string& check, const std::string& caseId, Scenario s, const Diverges& rule) {
        const PluginDescription& d = plugin_->description();
        s.finiteInput = false;  // judged here, over the whole run
        const Outcome r = drive(*plugin_, s, 1, o_.strict);
        if (r.failed) {
            report(check, caseId, Verdict::Fail, r.fault);
            return;
        }
        const auto levels = inputLevels(d, s);
        auto range = [&](int32_t pin, double* low, double* high) {
            const PinDescription* p = d.pin(pin);
            if (p && p->hasRange) return *low = p->rangeLow, *high = p->rangeHigh, true;
            for (const InRange& x : rule.ranges)
                if (x.pin == pin) return *low = x.low, *high = x.high, true;
            return false;
        };
        const auto outs = d.audioOutputs();
        bool outside = false, warned = false, allowed = false, subnormal = false;
        std::string fault;
        Verdict verdict = Verdict::Pass;
        for (int64_t pos = 0; pos < s.length && verdict != Verdict::Fail; pos += s.block) {
            const int64_t end = std::min<int64_t>(pos + s.block, s.length);
            std::string why;
            for (const auto& in : levels) {
                double low = 0.0, high = 0.0;
                if (!range(in.first, &low, &high)) continue;
                for (int64_t t = pos; t < end && why.empty(); ++t) {
                    const float x = in.second[size_t(t)];
                    if (!(x >= low && x <= high))
                        why = "input " + session::pinLabel(*d.pin(in.first)) + " at " + formatNumber(x) + " (sample " +
                              std::to_string(t) + "), outside " + formatNumber(low) + ".." + formatNumber(high);
                }
                if (!why.empty()) break;
            }
            if (!why.empty()) {
                outside = true;
                for (size_t k = 0; k < outs.size() && !allowed; ++k)
                    for (int64_t t = pos; t < end && !allowed; ++t)
                        if (!std::isfinite(r.outputs[0][k][size_t(t)])) allowed = true;
                continue;
            }
            for (size_t k = 0; k < outs.size() && verdict != Verdict::Fail; ++k)
                for (int64_t t = pos; t < end; ++t) {
                    const float y = r.outputs[0][k][size_t(t)];
                    const int cls = std::fpclassify(y);
                    if (cls == FP_NORMAL || cls == FP_ZERO) continue;
                    if (cls == FP_SUBNORMAL && !o_.strict) {
                        if (!warned)
                            fault = "output " + session::pinLabel(*outs[k]) + " is a subnormal at sample " +
                                    std::to_string(t) + " from finite input";
                        warned = subnormal = true;
                        verdict = Verdict::Warn;
                        break;
                    }
                    subnormal = cls == FP_SUBNORMAL;
                    fault = "output " + session::pinLabel(*outs[k]) + " is " + floatClass(y) + " at sample " +
                            std::to_string(t) + " from finite input, in a call (samples " + std::to_string(pos) + " to " +
                            std::to_string(end - 1) + ") in which every input lies within its range" +
                            (outside ? " (documented only while an input is outside it: " + std::string(rule.what) + ")"
                                     : std::string());
                    verdict = Verdict::Fail;
                    break;
                }
        }
        if (verdict == Verdict::Pass && allowed)
            fault = "non-finite output while an input was outside its range, finite in every call within range; "
                    "documented: " + std::string(rule.what);
        report(check, caseId, verdict,
               verdict == Verdict::Pass && !allowed ? std::string() : subnormalNamed(fault, subnormal));
    }

    void exportsCheck(const PluginDescription& d) {
        begin("library.exports", "symbols");
        const ProgramOutput nm = runProgram({"nm", "-D", "--defined-only", "--format=posix", path_});
        if (!nm.started) {
            report("library.exports", "symbols", Verdict::Warn,
                   "nm is not installed, so the exports were not read (apt-get install binutils)");
            return;
        }
        if (nm.status != 0) {
            report("library.exports", "symbols", Verdict::Fail, "nm cannot read the library's dynamic symbols");
            return;
        }
        const std::set<std::string> wanted = d.generation == 3 ? std::set<std::string>{"MP_GetFactory"}
                                                               : std::set<std::string>{"getModuleProperties", "makeModule"};
        std::set<std::string> found;
        std::istringstream lines(nm.text);
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string name, type;
            if (!(fields >> name >> type)) continue;
            // Version definitions the linker adds are no symbols of the code.
            if (type == "A") continue;
            found.insert(name.substr(0, name.find('@')));
        }
        std::string extra, missing;
        for (const std::string& f : found)
            if (!wanted.count(f)) extra += (extra.empty() ? "" : ", ") + f;
        for (const std::string& w : wanted)
            if (!found.count(w)) missing += (missing.empty() ? "" : ", ") + w;
        if (extra.empty() && missing.empty()) {
            report("library.exports", "symbols", Verdict::Pass, "");
            return;
        }
        std::string why = "a generation-" + std::to_string(d.generation) + " plug-in exports exactly the entry points";
        if (!extra.empty()) why += "; it also exports " + extra + " (hide them: a version script or hidden visibility)";
        if (!missing.empty()) why += "; it lacks " + missing;
        report("library.exports", "symbols", Verdict::Fail, why);
    }

    void linksCheck() {
        begin("library.links", "needed");
        const ProgramOutput re = runProgram({"readelf", "-d", "-W", path_});
        if (!re.started) {
            report("library.links", "needed", Verdict::Warn,
                   "readelf is not installed, so the linked libraries were not read (apt-get install binutils)");
            return;
        }
        if (re.status != 0) {
            report("library.links", "needed", Verdict::Fail, "readelf cannot read the library's dynamic section");
            return;
        }
        // The C and C++ runtime; a sanitizer build's runtime is part of that build.
        const std::regex allowed(
            "^(libc\\.so\\.6|libm\\.so\\.6|libstdc\\+\\+\\.so\\.6|libgcc_s\\.so\\.1|libpthread\\.so\\.0|libdl\\.so\\.2|"
            "ld-linux[-a-z0-9_]*\\.so\\.[0-9]+|lib(a|ub|t|l)san\\.so\\.[0-9]+)$");
        std::string extra;
        std::istringstream lines(re.text);
        std::string line;
        while (std::getline(lines, line)) {
            if (line.find("(NEEDED)") == std::string::npos) continue;
            const auto a = line.find('['), b = line.rfind(']');
            if (a == std::string::npos || b == std::string::npos || b <= a) continue;
            const std::string lib = line.substr(a + 1, b - a - 1);
            if (!std::regex_match(lib, allowed)) extra += (extra.empty() ? "" : ", ") + lib;
        }
        if (extra.empty()) report("library.links", "needed", Verdict::Pass, "");
        else
            report("library.links", "needed", Verdict::Fail,
                   "links " + extra + " beyond the C and C++ runtime; a plug-in must carry everything else itself");
    }

    void reloadCheck() {
        begin("library.reload", "x20");
        for (int i = 0; i < 20; ++i) {
            LoadError error;
            auto again = AnyPlugin::load(path_, &error);
            if (!again) {
                report("library.reload", "x20", Verdict::Fail,
                       "load " + std::to_string(i + 2) + " failed: " + error.message);
                return;
            }
            std::string why;
            again->setGuardSamples(kGuard);  // a stray write lands in the guard, not in the heap
            auto driver = again->createDriver(48000.0f, 64, &why);
            if (!driver) {
                report("library.reload", "x20", Verdict::Fail, "load " + std::to_string(i + 2) + ": " + why);
                return;
            }
            for (int b = 0; b < 4; ++b) driver->process(64);
        }
        report("library.reload", "x20", Verdict::Pass, "");
    }

    // Many instances alive at once, fed alike, must agree with each other.
    void instancesCheck(const PluginDescription& d) {
        begin("library.instances", "x32");
        auto random = caseRandom(o_.seed, "library.instances", "x32");
        Scenario s;
        s.rate = 48000.0f;
        s.block = 64;
        s.length = 64 * 32;
        feedNoise(d, random, &s);
        s.moves = randomMoves(d, random, s.length);
        const Outcome r = drive(*plugin_, s, 32, o_.strict);
        std::string fault = r.fault;
        bool failed = r.failed;
        if (fault.empty() || !failed) {
            for (size_t c = 1; c < r.outputs.size() && (fault.empty() || !failed); ++c)
                for (size_t k = 0; k < r.outputs[c].size(); ++k)
                    if (std::memcmp(r.outputs[c][k].data(), r.outputs[0][k].data(), r.outputs[0][k].size() * sizeof(float)) != 0) {
                        fault = "instance " + std::to_string(c + 1) + " of 32 alive at once, fed as the first, gave other output";
                        failed = true;
                        break;
                    }
        }
        report("library.instances", "x32", fault.empty() ? Verdict::Pass : failed ? Verdict::Fail : Verdict::Warn, fault);
    }

    void noiseCheck(const PluginDescription& d) {
        const std::vector<float> rates{8000.0f, 11025.0f, 22050.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f, 44100.5f, 95999.75f};
        std::vector<int32_t> blocks{1, 2, 17, 64, 1024, 4096};
        auto random = caseRandom(o_.seed, "process.noise", "blocks");
        for (int i = 0; i < 2; ++i) blocks.push_back(std::uniform_int_distribution<int32_t>(3, 4000)(random));
        for (float rate : rates)
            for (int32_t block : blocks) {
                const std::string id = rateName(rate) + "-b" + std::to_string(block);
                runCase("process.noise", id, [&](std::mt19937_64& r) {
                    Scenario s;
                    s.rate = rate;
                    s.block = block;
                    s.length = std::max<int64_t>(4 * int64_t(block), block == 1 ? 2048 : 4096);
                    feedNoise(d, r, &s);
                    s.moves = randomMoves(d, r, s.length);
                    return s;
                });
            }
    }

    // Each input held at the ends of its range and beyond, the signal on noise.
    void extremesCheck(const PluginDescription& d) {
        for (const PinDescription& p : d.pins) {
            if (!p.input) continue;
            std::vector<std::pair<std::string, double>> values;
            if (p.type == PinType::Choice && !p.choices.empty()) {
                int32_t lo = p.choices.front().value, hi = lo;
                for (const PinChoice& c : p.choices) lo = std::min(lo, c.value), hi = std::max(hi, c.value);
                values = {{"min", lo}, {"max", hi}, {"below", double(lo) - 1}, {"above", double(hi) + 1}};
            } else if (p.type == PinType::Int) {
                if (p.hasRange)
                    values = {{"min", p.rangeLow}, {"max", p.rangeHigh}, {"below", p.rangeLow - 1}, {"above", p.rangeHigh + 1}};
                else
                    values = {{"min", 0}, {"max", 1000}, {"below", -1}, {"above", 100000}};
            } else if (p.type == PinType::Audio || p.type == PinType::Float) {
                const double lo = p.hasRange ? p.rangeLow : -1.0, hi = p.hasRange ? p.rangeHigh : 1.0;
                const double span = std::max(hi - lo, 1.0);
                values = {{"min", lo}, {"max", hi}, {"below", lo - span}, {"above", hi + span}};
            }
            for (const auto& v : values) {
                const std::string id = "p" + std::to_string(p.number) + "-" + v.first;
                runCase("process.extremes", id, [&](std::mt19937_64& r) {
                    Scenario s;
                    s.length = 8192 + 4096;
                    auto ins = d.audioInputs();
                    if (!ins.empty() && ins.front()->number != p.number)
                        s.streams.push_back({ins.front()->number, noise(r, s.length, {-1.0, 1.0})});
                    s.values.push_back({p.number, v.second});
                    // Then back to the default, to see whether the instance recovers.
                    s.backInRange = 8192;
                    s.moves.push_back({8192, p.number, false, p.defaultValue});
                    return s;
                }, p.number);
            }
        }
    }

    // Every exact level k/256 in -4..4 through each audio input, the others at their default.
    void levelsCheck(const PluginDescription& d) {
        for (const PinDescription* p : d.audioInputs()) {
            runCase("process.levels", "p" + std::to_string(p->number), [&](std::mt19937_64&) {
                Scenario s;
                std::vector<float> sweep;
                for (int round = 0; round < 2; ++round)
                    for (int k = -1024; k <= 1024; ++k) sweep.push_back(float(k) / 256.0f);
                s.length = int64_t(sweep.size());
                s.streams.push_back({p->number, std::move(sweep)});
                return s;
            }, p->number);
        }
    }

    // NaN, infinities, subnormals and the largest floats on each audio input: whatever
    // comes out, no crash and nothing written outside a buffer.
    void nonfiniteCheck(const PluginDescription& d) {
        const std::vector<std::pair<std::string, float>> kinds{
            {"nan", std::numeric_limits<float>::quiet_NaN()},
            {"inf", std::numeric_limits<float>::infinity()},
            {"-inf", -std::numeric_limits<float>::infinity()},
            {"subnormal", std::numeric_limits<float>::denorm_min()},
            {"max", std::numeric_limits<float>::max()}};
        for (const PinDescription* p : d.audioInputs())
            for (const auto& k : kinds)
                runCase("process.nonfinite", "p" + std::to_string(p->number) + "-" + k.first, [&](std::mt19937_64& r) {
                    Scenario s;
                    s.length = 4096;
                    feedNoise(d, r, &s);
                    for (auto& st : s.streams)
                        if (st.first == p->number)
                            for (size_t i = 0; i < st.second.size(); i += 3) st.second[i] = k.second;
                    s.finiteInput = false;
                    return s;
                });
    }

    // Two instances fed alike give the same output, bit for bit.
    void determinismCheck(const PluginDescription& d) {
        for (const auto& rb : std::vector<std::pair<float, int32_t>>{{48000.0f, 64}, {44100.5f, 17}}) {
            const std::string id = rateName(rb.first) + "-b" + std::to_string(rb.second);
            if (!selected("determinism", id)) continue;
            begin("determinism", id);
            auto random = caseRandom(o_.seed, "determinism", id);
            Scenario s;
            s.rate = rb.first;
            s.block = rb.second;
            s.length = 8192;
            feedNoise(d, random, &s);
            s.moves = randomMoves(d, random, s.length);
            const Outcome r = drive(*plugin_, s, 2, o_.strict);
            std::string fault = r.failed ? r.fault : std::string();
            if (fault.empty())
                for (size_t k = 0; k < r.outputs[0].size() && fault.empty(); ++k)
                    for (size_t i = 0; i < r.outputs[0][k].size(); ++i)
                        if (std::memcmp(&r.outputs[0][k][i], &r.outputs[1][k][i], sizeof(float)) != 0) {
                            fault = "two instances fed alike differ at sample " + std::to_string(i) + " of output " +
                                    session::pinLabel(*d.audioOutputs()[k]) + ": " + formatNumber(r.outputs[0][k][i]) +
                                    " and " + formatNumber(r.outputs[1][k][i]);
                            break;
                        }
            report("determinism", id, fault.empty() ? Verdict::Pass : Verdict::Fail, fault);
        }
    }

    // For the checks in files of their own.
    CaseContext context() {
        CaseContext c;
        c.plugin = plugin_.get();
        c.options = &o_;
        c.selected = [this](const std::string& check, const std::string& caseId) { return selected(check, caseId); };
        c.begin = [this](const std::string& check, const std::string& caseId) { begin(check, caseId); };
        c.report = [this](const std::string& check, const std::string& caseId, Verdict v, const std::string& reason) {
            report(check, caseId, v, reason);
        };
        c.driveNoise = [this](Fence fence, int32_t block, int64_t length, const std::string& check,
                              const std::string& caseId, const std::function<void(InstanceDriver&)>& ready) {
            const PluginDescription& d = plugin_->description();
            auto random = caseRandom(o_.seed, check, caseId);
            Scenario s;
            s.block = block;
            s.length = length;
            feedNoise(d, random, &s);
            s.moves = randomMoves(d, random, s.length);
            std::string why;
            plugin_->setFence(fence);
            auto drivers = makeDrivers(*plugin_, s, 1, &why);
            plugin_->setFence(Fence::None);
            if (drivers.empty()) return std::make_pair("no instance: " + why, true);
            if (ready) ready(*drivers.front());
            const Outcome r = driveWith(d, drivers, s, o_.strict);
            return std::make_pair(r.fault, r.failed);
        };
        return c;
    }

    // Allocation, locking and system calls inside the audio routines (process routine and,
    // in generation 2, the event entry), over the noise of every block size. Each case runs
    // in a process of its own: the system-call filter cannot be taken off again.
    void realtimeCheck(const PluginDescription& d) {
        for (int32_t block : {1, 17, 64, 4096}) {
            const std::string id = "r48000-b" + std::to_string(block);
            if (!selected("realtime", id)) continue;
            begin("realtime", id);
            if (!realtime::available()) {
                report("realtime", id, Verdict::Warn,
                       "this build of qnhost cannot trap allocation (a sanitizer build); use the default build");
                continue;
            }
            auto random = caseRandom(o_.seed, "realtime", id);
            Scenario s;
            s.block = block;
            s.length = std::max<int64_t>(4 * int64_t(block), 2048);
            feedNoise(d, random, &s);
            s.moves = randomMoves(d, random, s.length);
            Watched w;
            std::string died;
            if (!watchInChild(s, &w, &died)) {
                report("realtime", id, Verdict::Fail, died);
                continue;
            }
            const int64_t all = w.allocations + w.frees + w.locks + w.systemCalls;
            std::string fault;
            if (all > 0) {
                std::string what;
                const auto item = [&what](int64_t n, const char* text) {
                    if (n) what += (what.empty() ? "" : ", ") + std::string(text) + " " + std::to_string(n) + " time(s)";
                };
                item(w.allocations, "allocated memory");
                item(w.frees, "freed memory");
                item(w.locks, "locked a mutex");
                item(w.systemCalls, "made a system call");
                fault = std::string(w.inEventEntry == all ? "the event entry " : "the audio routine ") + what +
                        " (first: " + (w.first[0] ? std::string(w.first) : w.firstCall) +
                        (w.first[0] && w.systemCalls ? "; first system call: " + std::string(w.firstCall) : "") + ")" +
                        (w.inEventEntry > 0 && w.inEventEntry < all
                             ? ", " + std::to_string(w.inEventEntry) + " of them in the event entry"
                             : "");
            }
            Verdict verdict = fault.empty() ? Verdict::Pass : Verdict::Fail;
            // Only what the module's documentation does in its reaction to an event.
            for (const Documented& x : kRealtimeDocumented)
                if (verdict == Verdict::Fail && d.id == x.id && w.inEventEntry == all && w.locks == 0 &&
                    w.systemCalls == 0) {
                    verdict = Verdict::Pass;
                    fault = "documented: " + std::string(x.what) + " (" + fault + ")";
                }
            if (verdict == Verdict::Pass && fault.empty() && !w.trapped)
                report("realtime", id, Verdict::Warn,
                       "allocation and locking were watched, but system calls were not: " + std::string(w.why));
            else
                report("realtime", id, verdict, fault);
        }
    }

    // What the child of realtimeCheck hands back.
    struct Watched {
        int64_t allocations = 0, frees = 0, locks = 0, systemCalls = 0, inEventEntry = 0;
        bool trapped = false;  // system calls were trapped
        char first[64] = "";
        char firstCall[64] = "";
        char why[160] = "";
    };

    // Drives the scenario in a child process under the traps; false with the reason when the
    // child died.
    bool watchInChild(const Scenario& s, Watched* w, std::string* died) {
        int fds[2];
        if (pipe(fds) != 0) {
            *died = std::string("cannot make a pipe: ") + std::strerror(errno);
            return false;
        }
        std::fflush(stdout);
        std::fflush(stderr);
        const pid_t worker = getpid();
        const pid_t pid = fork();
        if (pid < 0) {
            close(fds[0]);
            close(fds[1]);
            *died = std::string("cannot start a process: ") + std::strerror(errno);
            return false;
        }
        if (pid == 0) {
#if defined(__linux__)
            // Ends with the worker: a worker killed for its time limit leaves no hung case running.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != worker) _exit(1);
#else
            (void)worker;
#endif
            close(fds[0]);
            Watched r;
            std::string why;
            r.trapped = realtime::trapSystemCalls(&why);
            std::snprintf(r.why, sizeof r.why, "%s", why.c_str());
            realtime::reset();
            realtime::watch(true);
            const Outcome out = drive(*plugin_, s, 1, o_.strict);
            realtime::watch(false);
            (void)out;
            const realtime::Counts c = realtime::counts();
            r.allocations = c.allocations;
            r.frees = c.frees;
            r.locks = c.locks;
            r.systemCalls = c.systemCalls;
            r.inEventEntry = c.inEventEntry;
            std::snprintf(r.first, sizeof r.first, "%s", c.first.c_str());
            std::snprintf(r.firstCall, sizeof r.firstCall, "%s", c.firstSystemCall.c_str());
            const char* p = reinterpret_cast<const char*>(&r);
            size_t done = 0;
            while (done < sizeof r) {
                const ssize_t n = write(fds[1], p + done, sizeof r - done);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                done += size_t(n);
            }
            _exit(0);
        }
        close(fds[1]);
        char* p = reinterpret_cast<char*>(w);
        size_t got = 0;
        while (got < sizeof *w) {
            const ssize_t n = read(fds[0], p + got, sizeof *w - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += size_t(n);
        }
        close(fds[0]);
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (got == sizeof *w) return true;
        *died = WIFSIGNALED(status) ? "the plug-in crashed with signal " + std::to_string(WTERMSIG(status)) + " (" +
                                          strsignal(WTERMSIG(status)) + ") in this case"
                                    : "the plug-in ended the process (status " +
                                          std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ") in this case";
        return false;
    }

    // The sleep and idle protocol, every input static at its default: once every output is
    // announced not streaming, the request comes within one block size (plus the call in
    // which that passes); a host that keeps calling is asked again on every call; while kept
    // calling, the output stays at the level the host holds.
    void sleepCheck(const PluginDescription& d) {
        for (int32_t block : {64, 17}) {
            const std::string id = "r48000-b" + std::to_string(block);
            if (!selected("sleep", id)) continue;
            begin("sleep", id);
            plugin_->setGuardSamples(kGuard);
            std::string why;
            auto held = plugin_->createDriver(48000.0f, block, &why);
            auto kept = plugin_->createDriver(48000.0f, block, &why);
            plugin_->setGuardSamples(0);
            if (!held || !kept) {
                report("sleep", id, Verdict::Fail, "no instance: " + why);
                continue;
            }
            kept->setKeepCalling(true);
            const auto outs = d.audioOutputs();
            const int64_t limit = 48000;
            std::string fault;
            Verdict verdict = Verdict::Pass;
            int64_t announced = -1, slept = -1;
            std::vector<float> level(outs.size(), 0.0f);
            Drift drift;
            drift.bound = &heldBound(d.id);
            std::vector<std::vector<float>> heldOut(outs.size());
            for (int64_t pos = 0; pos < limit && fault.empty(); pos += block) {
                held->process(block);
                kept->process(block);
                const int64_t end = pos + block;
                for (size_t k = 0; k < outs.size(); ++k) {
                    const float* b = held->outputBuffer(outs[k]->number);
                    if (b) heldOut[k].insert(heldOut[k].end(), b, b + block);
                }
                int32_t pin = 0, element = 0;
                if (held->guardBroken(&pin, &element) || kept->guardBroken(&pin, &element)) {
                    fault = "the buffer of pin " + session::pinLabel(*d.pin(pin)) + " was written outside it";
                    verdict = Verdict::Fail;
                    break;
                }
                if (announced < 0) announced = held->outputsStaticSince();
                if (slept < 0 && held->askedToSleep()) {
                    slept = end;
                    for (size_t k = 0; k < outs.size(); ++k) {
                        const float* b = held->outputBuffer(outs[k]->number);
                        level[k] = b ? b[block - 1] : 0.0f;
                    }
                    continue;
                }
                if (slept < 0 && announced >= 0) {
                    fault = requestOverdue(d, announced, -1, end, block);
                    if (!fault.empty()) {
                        verdict = Verdict::Fail;
                        break;
                    }
                }
                if (slept >= 0) {
                    if (!kept->askedToSleep()) {
                        fault = notAskedAgain(d, slept, end);
                        verdict = Verdict::Fail;
                        break;
                    }
                    drift.seeKept(*kept, outs, level, pos, block, announced, slept);
                    if (end >= slept + 8 * int64_t(block)) break;
                }
            }
            // An event wakes it: every audio input starts streaming noise, and the instance
            // runs again: an output announced streaming or moving off the held level, or a new
            // request (a module whose output does not follow its inputs, such as one switched
            // off, looks at the event and goes back to sleep).
            if (fault.empty() && slept >= 0 && !d.audioInputs().empty()) {
                auto random = caseRandom(o_.seed, "sleep", id);
                for (const PinDescription* p : d.audioInputs()) held->startStreaming(0, p->number);
                bool woke = false;
                for (int b = 0; b < 2 && !woke; ++b) {
                    for (const PinDescription* p : d.audioInputs()) {
                        float* in = held->inputBuffer(p->number);
                        const std::vector<float> x = noise(random, block, noiseRange(*p, p == d.audioInputs().front()));
                        if (in) std::copy(x.begin(), x.end(), in);
                    }
                    const int64_t skipped = held->asleepSamples();
                    held->process(block);
                    const bool called = held->asleepSamples() == skipped;
                    woke = called && (held->outputsStaticSince() < 0 || held->askedToSleep());
                    for (size_t k = 0; k < outs.size() && !woke; ++k) {
                        const float* o = held->outputBuffer(outs[k]->number);
                        for (int32_t i = 0; called && o && i < block; ++i)
                            if (std::memcmp(&o[i], &level[k], sizeof(float)) != 0) woke = true;
                    }
                }
                if (!woke) {
                    fault = "asleep since sample " + std::to_string(slept) +
                            ", every audio input started streaming noise and for two blocks no output was announced "
                            "streaming, left the held level or asked to sleep again: the event did not wake it";
                    verdict = Verdict::Fail;
                }
            }
            // From the announcement to the request the output already holds that level,
            // unless the module rings out there.
            if (slept >= 0 && announced >= 0) drift.seeHeld(heldOut, announced, slept);
            // The held level is what the host plays while the instance sleeps: an instance
            // that is still called and moves away from it sounds different in another host.
            if (fault.empty() && drift.exceeded()) {
                fault = drift.text();
                verdict = Verdict::Fail;
            }
            if (fault.empty() && slept < 0 && announced < 0)
                fault = "no output was announced static within " + std::to_string(limit) +
                        " samples with every input static, so nothing was promised";
            report("sleep", id, verdict, fault);
        }
        for (int32_t block : {64, 17}) sleepMovingCase(d, block);
    }

    // Inputs that move, then fall static: controls changed at random times, audio inputs
    // starting and stopping streaming at random samples inside blocks; then every input
    // static (the first one last, at a level below zero), and some blocks later the first
    // input at a level above zero (for a sequencer a gate's edge while nothing streams).
    Scenario movingScenario(const PluginDescription& d, std::mt19937_64& random, int32_t block) {
        Scenario s;
        s.block = block;
        const auto ins = d.audioInputs();
        std::vector<const PinDescription*> inputs;
        for (const PinDescription& p : d.pins)
            if (p.input) inputs.push_back(&p);
        std::uniform_int_distribution<int64_t> within(0, block - 1), gap(1, 2 * int64_t(block));
        auto across = [&](bool above) {
            const auto r = noiseRange(*ins.front(), true);
            if (!(r.first < 0.0 && r.second > 0.0)) return std::uniform_real_distribution<double>(r.first, r.second)(random);
            return above ? std::uniform_real_distribution<double>(0.1 * r.second, r.second)(random)
                         : std::uniform_real_distribution<double>(r.first, 0.1 * r.first)(random);
        };
        int64_t pos = 0;
        for (int episode = 0; episode < 8 && !inputs.empty(); ++episode) {
            const int64_t busy = std::uniform_int_distribution<int64_t>(1, 6)(random) * block + within(random);
            for (int64_t t = pos + gap(random); t < pos + busy; t += gap(random)) {
                const PinDescription& p = *inputs[std::uniform_int_distribution<size_t>(0, inputs.size() - 1)(random)];
                Move m{t, p.number, false, 0.0};
                if (p.audio() && random() % 2 == 0) m.streaming = true;
                else if (!randomValue(p, random, &m.value)) continue;
                s.moves.push_back(m);
            }
            int64_t last = pos + busy;
            for (size_t i = 1; i < ins.size(); ++i) {
                double v = ins[i]->defaultValue;
                randomValue(*ins[i], random, &v);
                s.moves.push_back({pos + busy + within(random), ins[i]->number, false, v});
            }
            if (!ins.empty()) {
                last = pos + busy + block + within(random);
                s.moves.push_back({last, ins.front()->number, false, across(false)});
                s.moves.push_back({last + 5 * int64_t(block) + within(random), ins.front()->number, false, across(true)});
            }
            // Long enough after the second level for a follower to settle (0.2 s).
            pos = last + 12 * int64_t(block) + 9600;
        }
        // Whole blocks: a revision-30000 instance asks to sleep only in a call that ends its block.
        s.length = std::max<int64_t>((pos + block - 1) / block * block, 16 * int64_t(block));
        std::stable_sort(s.moves.begin(), s.moves.end(), [](const Move& a, const Move& b) { return a.sample < b.sample; });
        feedNoise(d, random, &s);
        return s;
    }

    // The sleep and idle protocol under moving inputs, checked in every stretch in which
    // every input is static: once every output is announced static, the request within one
    // block; a host that keeps calling is asked again on every call, and the output stays
    // within its bound of the held level; an event wakes a sleeping instance.
    void sleepMovingCase(const PluginDescription& d, int32_t block) {
        const std::string id = "moving-r48000-b" + std::to_string(block);
        if (!selected("sleep", id)) return;
        begin("sleep", id);
        auto random = caseRandom(o_.seed, "sleep", id);
        const Scenario s = movingScenario(d, random, block);
        std::string why;
        auto heldSet = makeDrivers(*plugin_, s, 1, &why);
        auto keptSet = makeDrivers(*plugin_, s, 1, &why);
        if (heldSet.empty() || keptSet.empty()) {
            report("sleep", id, Verdict::Fail, "no instance: " + why);
            return;
        }
        InstanceDriver& held = *heldSet[0];
        InstanceDriver& kept = *keptSet[0];
        kept.setKeepCalling(true);
        const auto outs = d.audioOutputs();
        const std::string request = d.generation == 3 ? "sleep" : "idle";
        std::set<int32_t> streaming;
        for (const auto& st : s.streams) streaming.insert(st.first);
        Drift drift;
        drift.bound = &heldBound(d.id);
        std::vector<std::vector<float>> heldOut(outs.size(), std::vector<float>(size_t(s.length)));
        // Per instance, since the last event: where it asked, and the level it held then.
        int64_t heldAsked = -1, keptAsked = -1, announcedAt = -1, keptSince = -1;
        std::vector<float> keptLevel(outs.size());
        int64_t lastEvent = 0, wakeEvent = -1;
        int wakeBlocks = 0, promises = 0;
        std::string fault;
        size_t next = 0;
        for (int64_t pos = 0; pos < s.length && fault.empty(); pos += block) {
            const int32_t n = int32_t(std::min<int64_t>(block, s.length - pos));
            const size_t first = next;
            while (next < s.moves.size() && s.moves[next].sample < pos + n) ++next;
            for (InstanceDriver* dr : {&held, &kept}) feedBlock(*dr, s, pos, n, first, next);
            const bool moved = next > first;
            for (size_t m = first; m < next; ++m) {
                const PinDescription* p = d.pin(s.moves[m].pin);
                if (p && p->audio()) {
                    if (s.moves[m].streaming) streaming.insert(s.moves[m].pin);
                    else streaming.erase(s.moves[m].pin);
                }
                lastEvent = s.moves[m].sample;
            }
            const bool wasAsleep = held.asleep();
            const int64_t skipped = held.asleepSamples();
            std::vector<float> before(outs.size());
            for (size_t k = 0; k < outs.size(); ++k) before[k] = pos > 0 ? heldOut[k][size_t(pos - 1)] : 0.0f;
            held.process(n);
            kept.process(n);
            const int64_t end = pos + n;
            int32_t pin = 0, element = 0;
            if (held.guardBroken(&pin, &element) || kept.guardBroken(&pin, &element)) {
                fault = "the buffer of pin " + session::pinLabel(*d.pin(pin)) + " was written outside it";
                break;
            }
            for (size_t k = 0; k < outs.size(); ++k) {
                const float* b = held.outputBuffer(outs[k]->number);
                if (b) std::copy_n(b, n, heldOut[k].begin() + pos);
            }
            if (moved) {
                heldAsked = keptAsked = announcedAt = -1;
                if (wasAsleep) wakeEvent = lastEvent, wakeBlocks = 0;
            }
            // An event wakes it: it runs again (still running at the end of the call, an
            // announcement after the event, the output off the held level) or, having looked,
            // asks again.
            if (wakeEvent >= 0) {
                // Called from the event on, at least (the samples before it may be skipped).
                const bool called = held.asleepSamples() - skipped < n;
                const int64_t since = held.outputsStaticSince();
                // Running at the end of the call counts: a module whose output the event does not
                // change (one switched off) may run a block before it asks again.
                bool woke = called && (!held.asleep() || since < 0 || since >= wakeEvent || held.askedToSleep());
                for (size_t k = 0; k < outs.size() && called && !woke; ++k)
                    for (int64_t t = pos; t < end; ++t)
                        if (std::memcmp(&heldOut[k][size_t(t)], &before[k], sizeof(float)) != 0) woke = true;
                if (woke) wakeEvent = -1;
                else if (++wakeBlocks >= 2) {
                    fault = "asleep when an input changed at sample " + std::to_string(wakeEvent) +
                            ", and for two blocks no output was announced, left the held level or asked to " + request +
                            " again: the event did not wake it";
                    break;
                }
            }
            // The promise is for a stretch in which every input is static, from an announcement
            // after the last event (a follower announces again once it has settled).
            if (moved || !streaming.empty()) continue;
            int64_t since = held.outputsStaticSince();
            if (since < lastEvent + drift.bound->notBefore) since = -1;
            if (heldAsked < 0 && held.askedToSleep()) {
                heldAsked = end;
                if (since >= 0) {
                    ++promises;
                    announcedAt = std::max(since, lastEvent);
                    drift.seeHeld(heldOut, announcedAt, end);
                }
            } else if (heldAsked < 0 && since >= 0) {
                fault = requestOverdue(d, since, lastEvent, end, block);
                if (!fault.empty()) break;
            }
            // A host that keeps calling: asked again on every call, near the level it held.
            if (kept.outputsStaticSince() < lastEvent + drift.bound->notBefore) continue;
            if (keptAsked < 0) {
                if (kept.askedToSleep()) {
                    keptAsked = end;
                    keptSince = kept.outputsStaticSince();
                    for (size_t k = 0; k < outs.size(); ++k) {
                        const float* b = kept.outputBuffer(outs[k]->number);
                        keptLevel[k] = b ? b[n - 1] : 0.0f;
                    }
                }
            } else if (!kept.askedToSleep()) {
                fault = notAskedAgain(d, keptAsked, end);
                break;
            } else {
                drift.seeKept(kept, outs, keptLevel, pos, n, keptSince, keptAsked);
            }
        }
        if (fault.empty() && drift.exceeded()) fault = drift.text();
        if (!fault.empty()) {
            report("sleep", id, Verdict::Fail, fault);
            return;
        }
        report("sleep", id, Verdict::Pass,
               promises ? std::string() : "no output was announced static in a stretch of static inputs, so nothing was promised");
    }

    // Behaviour that breaks no rule of either generation but is unlikely to be meant. Each
    // case is named after its heuristic; it warns, and fails with --strict.
    void heuristicsCheck(const PluginDescription& d) {
        const Verdict flagged = o_.strict ? Verdict::Fail : Verdict::Warn;
        const auto outs = d.audioOutputs();
        const std::string request = d.generation == 3 ? "sleep" : "idle";
        // could-sleep: every input static at its default for a second and every output at one
        // level for the last half of it, yet no request: the host keeps running a module that
        // has nothing to do (and an output that stays announced streaming says it moves).
        if (selected("heuristics", "could-sleep")) {
            begin("heuristics", "could-sleep");
            std::string why;
            auto driver = plugin_->createDriver(48000.0f, 64, &why);
            if (!driver) {
                report("heuristics", "could-sleep", Verdict::Fail, "no instance: " + why);
            } else if (const Exempt* x = exempt(d, "could-sleep")) {
                report("heuristics", "could-sleep", Verdict::Pass, "documented: " + std::string(x->why));
            } else {
                const int64_t length = 48000, settled = 24000;
                int64_t constantFrom = 0;
                bool asked = false;
                std::vector<float> last(outs.size(), 0.0f);
                for (int64_t pos = 0; pos < length && !asked; pos += 64) {
                    driver->process(64);
                    for (size_t k = 0; k < outs.size(); ++k) {
                        const float* b = driver->outputBuffer(outs[k]->number);
                        for (int32_t i = 0; b && i < 64; ++i) {
                            if (pos + i > 0 && std::memcmp(&b[i], &last[k], sizeof(float)) != 0) constantFrom = pos + i;
                            last[k] = b[i];
                        }
                    }
                    asked = driver->askedToSleep();
                }
                std::string fault;
                if (!asked && length - constantFrom >= settled) {
                    std::string streaming;
                    if (driver->outputsStaticSince() < 0) streaming = ", and an output is still announced streaming";
                    fault = "could-sleep heuristic: every input static at its default and every output at one level from "
                            "sample " + std::to_string(constantFrom) + ", but no request to " + request + " came by sample " +
                            std::to_string(length) + streaming + "; a module with nothing to do should let the host rest it";
                }
                report("heuristics", "could-sleep", fault.empty() ? Verdict::Pass : flagged, fault);
            }
        }
        // gain: from inputs in their use, moved at random, an output far above the signal's
        // level is a gain nobody set.
        if (selected("heuristics", "gain")) {
            begin("heuristics", "gain");
            auto random = caseRandom(o_.seed, "heuristics", "gain");
            Scenario s;
            s.length = 24000;
            feedNoise(d, random, &s);
            s.moves = randomMoves(d, random, s.length);
            const Outcome r = drive(*plugin_, s, 1, o_.strict);
            // The signal's level (the first audio input), at least full scale; controls such as
            // a delay time in hundreds say nothing about the level.
            double in = 1.0;
            const auto ins = d.audioInputs();
            for (const auto& x : inputLevels(d, s)) {
                if (ins.empty() || x.first != ins.front()->number) continue;
                for (float v : x.second)
                    if (std::isfinite(v)) in = std::max(in, double(std::fabs(v)));
            }
            std::string fault;
            Verdict verdict = Verdict::Pass;
            if (r.failed) {
                fault = r.fault;
                verdict = Verdict::Fail;
            } else {
                double peak = 0.0;
                int64_t at = -1;
                size_t which = 0;
                for (size_t k = 0; k < r.outputs[0].size(); ++k)
                    for (size_t t = 0; t < r.outputs[0][k].size(); ++t) {
                        const double y = std::fabs(double(r.outputs[0][k][t]));
                        if (std::isfinite(y) && y > peak) peak = y, at = int64_t(t), which = k;
                    }
                if (peak > kGainLimit * in) {
                    fault = "gain heuristic: output " + session::pinLabel(*outs[which]) + " reached " + formatNumber(peak) +
                            " at sample " + std::to_string(at) + " from a signal within " + formatNumber(in) +
                            ", more than " + formatNumber(kGainLimit) + " times (40 dB) its level";
                    verdict = flagged;
                }
            }
            report("heuristics", "gain", verdict, fault);
        }
    }

    // Instances on several threads at once give what one gives alone.
    void threadsCheck(const PluginDescription& d) {
        const std::string id = "x4-r48000-b64";
        if (!selected("threads", id)) return;
        begin("threads", id);
        auto random = caseRandom(o_.seed, "threads", id);
        Scenario s;
        s.length = 16384;
        feedNoise(d, random, &s);
        s.moves = randomMoves(d, random, s.length);
        const Outcome alone = drive(*plugin_, s, 1, o_.strict);
        if (!alone.fault.empty() && alone.failed) {
            report("threads", id, Verdict::Fail, "alone: " + alone.fault);
            return;
        }
        // Made here, driven there: only the processing runs on the threads.
        std::vector<std::vector<std::unique_ptr<InstanceDriver>>> sets;
        std::string why;
        for (int t = 0; t < 4; ++t) {
            sets.push_back(makeDrivers(*plugin_, s, 1, &why));
            if (sets.back().empty()) {
                report("threads", id, Verdict::Fail, "no instance: " + why);
                return;
            }
        }
        std::vector<Outcome> results(sets.size());
        std::vector<std::thread> threads;
        for (size_t t = 0; t < sets.size(); ++t)
            threads.emplace_back([&, t] { results[t] = driveWith(d, sets[t], s, o_.strict); });
        for (std::thread& t : threads) t.join();
        for (size_t t = 0; t < results.size(); ++t) {
            if (!results[t].fault.empty() && results[t].failed) {
                report("threads", id, Verdict::Fail, "on thread " + std::to_string(t + 1) + ": " + results[t].fault);
                return;
            }
            for (size_t k = 0; k < alone.outputs[0].size(); ++k)
                for (size_t i = 0; i < alone.outputs[0][k].size(); ++i)
                    if (std::memcmp(&alone.outputs[0][k][i], &results[t].outputs[0][k][i], sizeof(float)) != 0) {
                        report("threads", id, Verdict::Fail,
                               "the instance on thread " + std::to_string(t + 1) + " of 4 differs from one alone at sample " +
                                   std::to_string(i) + " of output " + session::pinLabel(*d.audioOutputs()[k]) + ": " +
                                   formatNumber(results[t].outputs[0][k][i]) + " and " +
                                   formatNumber(alone.outputs[0][k][i]));
                        return;
                    }
        }
        report("threads", id, Verdict::Pass, "");
    }

    std::string path_;
    Options o_;
    Sink sink_;
    std::string onlyCheck_, onlyCase_;
    std::shared_ptr<AnyPlugin> plugin_;
};

}  // namespace

std::mt19937_64 caseRandom(uint64_t seed, const std::string& check, const std::string& caseId) {
    std::vector<uint32_t> words{uint32_t(seed), uint32_t(seed >> 32)};
    for (char c : check + ":" + caseId) words.push_back(uint8_t(c));
    std::seed_seq seq(words.begin(), words.end());
    return std::mt19937_64(seq);
}

std::pair<double, double> noiseRange(const PinDescription& p, bool first) {
    if (p.hasRange && p.rangeHigh > p.rangeLow) return {p.rangeLow, p.rangeHigh};
    if (first) return {-1.0, 1.0};
    return {p.defaultValue - 0.05, p.defaultValue + 0.05};
}

std::vector<float> noise(std::mt19937_64& random, int64_t length, std::pair<double, double> range) {
    std::uniform_real_distribution<double> u(range.first, range.second);
    std::vector<float> v(static_cast<size_t>(length));
    for (float& x : v) x = float(u(random));
    return v;
}

const char* verdictName(Verdict v) {
    switch (v) {
        case Verdict::Pass:
            return "PASS";
        case Verdict::Warn:
            return "WARN";
        default:
            return "FAIL";
    }
}

const std::vector<std::string>& checkNames() {
    return kChecks;
}

bool knownSelection(const std::string& only) {
    const std::string check = only.substr(0, only.find(':'));
    return std::find(kChecks.begin(), kChecks.end(), check) != kChecks.end();
}

void runChecks(const std::string& path, const Options& options, const Sink& sink) {
    Runner(path, options, sink).run();
}

}  // namespace qnhost::validate
