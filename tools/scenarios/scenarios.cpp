// qn_scenarios: drives every plug-in through our host over a fixed table of scenarios and
// writes what came out (output samples, bit for bit, and every call made to the host), so
// that two builds of the plug-ins -- Linux and Windows under Wine -- can be compared.
//
//   qn_scenarios run <file> [--x87-53]    run the table with the libraries of this build;
//                                         --x87-53 (32-bit Windows) first sets the x87 unit
//                                         to 53-bit precision, as programs built with the
//                                         Microsoft runtime run, the host application too
//   qn_scenarios paths                    the instruction-set paths this processor runs,
//                                         one a line, for QN_ISA (qn_isa.h)
//   qn_scenarios compare [--exact] <file> <file>
//                                         one line per scenario: identical, or how many
//                                         samples differ and by how many ulps at most;
//                                         fails when a scenario differs beyond what its
//                                         row allows (--exact: at all), or calls to the
//                                         host differ
//
// Inputs are made with integer and float arithmetic only (no library maths), so both builds
// feed the plug-ins the same bits.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#if defined(_WIN32) && !defined(_WIN64)
#include <float.h>
#endif

#include "gen2_host.h"
#include "gen3_host.h"
#include "qn_isa.h"

namespace {

// 1536 is three blocks of 512 and 24 of 64, so those sizes end on a full block, while 17 gives 90
// full blocks and a last one of 6 samples. The loops therefore pass the count actually left, not
// the block size.
constexpr int32_t kTotal = 1536;  // samples per scenario
constexpr float kSampleRate = 48000.0f;
// Each size gives every row a separate run, named by runName with a suffix such as ".block17".
// Changing this list changes the names in the result files, so files made before and after no
// longer match.
const int32_t kBlockSizes[] = {1, 17, 64, 512};
// Inside the blocks of every size but 1: the toggled input stops streaming at kStop and
// streams again at kRestart; generation 3 gets its mode value again at kRemind.
constexpr int32_t kStop = kTotal * 2 / 5 + 3;
// With kTotal at 1536, kStop is 617, kRemind 775 and kRestart 1076. The values are thus sent again
// while the toggled input is held. In blocks of 512, the stop and the reminder fall in the same
// block, at offsets 105 and 263, and the restart in the next one at 52.
constexpr int32_t kRemind = kTotal / 2 + 7;
constexpr int32_t kRestart = kTotal * 7 / 10 + 1;

// How an input pin's samples are made.
struct Signal {
    enum class Kind { Noise, Square, Constant };
    Kind kind;
    // Constant reads lo alone. Square starts at lo and moves to hi after half a period. Noise
    // treats them as the ends of its range, apart from a few fixed values that ignore them.
    float lo, hi;
    // Must be at least 2 for a Square, since sample() divides by half of it. An odd period loses
    // one sample to the integer division. The other kinds leave it at 0 and do not read it.
    int32_t period = 0;  // Square: samples per cycle
};
Signal noise(float lo, float hi) { return {Signal::Kind::Noise, lo, hi}; }
Signal square(float lo, float hi, int32_t period) { return {Signal::Kind::Square, lo, hi, period}; }
Signal constant(float v) { return {Signal::Kind::Constant, v, v}; }

// Sample n of pin: a ramp across the range mixed with a scrambled sequence, with the
// exact values 0, 0.5 and -0.25 now and then.
float sample(const Signal& s, int32_t pin, int32_t n) {
    switch (s.kind) {
        case Signal::Kind::Constant:
            return s.lo;
        case Signal::Kind::Square:
            // With period 22 the half is 11: samples 0 to 10 give lo, 11 to 21 give hi, and 22
            // starts over at lo.
            return (n / (s.period / 2)) % 2 ? s.hi : s.lo;
        case Signal::Kind::Noise:
            break;
    }
    // These three values come back whatever the range is: an input made with noise(0.2f, 0.8f)
    // still gets -0.25 at n = 83. Sample 0 is a multiple of all three numbers, and the first test
    // decides it as 0.
    if (n % 97 == 0) return 0.0f;
    if (n % 89 == 0) return 0.5f;
    if (n % 83 == 0) return -0.25f;
    // Unsigned arithmetic wraps modulo 2^32 by the language's rules, so the sequence does not
    // depend on the compiler. The pin number is mixed in so that two noise inputs of one plug-in
    // do not carry the same sequence.
    const uint32_t scrambled = (uint32_t(n) * 2654435761u + uint32_t(pin) * 40503u) >> 8;
    // The remainder runs from 0 to 10006, so dividing by 10006 gives a fraction from 0 to 1 with
    // both ends reachable.
    const float noiseFrac = float(scrambled % 10007u) / 10006.0f;
    const float rampFrac = float(n) / float(kTotal - 1);
    // Stretches of 64 samples alternate: 0 to 63 follow the ramp, 64 to 127 the scrambled
    // sequence, 128 to 191 the ramp again. The ramp goes on counting underneath, so each of its
    // stretches starts further up the range.
    const float frac = (n / 64) % 2 ? noiseFrac : rampFrac;
    return s.lo + (s.hi - s.lo) * frac;
}

struct Input {
    int32_t pin;
    Signal signal;
};

struct Setting {
    int32_t pin;
    int32_t value;
};

// One row of the table, run once per block size.
struct Scenario {
    // Must be unique and free of white space: load() reads it back as a single word and uses it as
    // the key of its map, and compare() looks up the allowance by it.
    std::string name;
    int generation;
    const char* path;
    std::u16string uniqueId;  // generation 3
    std::vector<Input> inputs;
    std::vector<int32_t> outputs;
    std::vector<Setting> settings;  // gen 3: int32 control values; gen 2: choice pins
    // A pin number that also appears in inputs, not an index into that list. Its samples are
    // replaced by a held level from kStop up to kRestart.
    int32_t toggled;                // the input that stops and restarts streaming
    int32_t ulpsAllowed = 0;        // between two builds; every row must match today
    // The level the toggled input holds while it does not stream (NaN: its value at kStop).
    float held = std::numeric_limits<float>::quiet_NaN();
    std::vector<int32_t> staticInputs = {};  // constant inputs announced as not streaming
};

// Gives 100 rows, so 400 runs over the four block sizes. Both run() and compare() call it: one to
// drive the plug-ins, the other only for the allowances, which are matched by name. Rename a row
// and older result files fall back to an allowance of 0.
std::vector<Scenario> table() {
    std::vector<Scenario> t;
    t.push_back({"waveshaper", 3, QN_WAVESHAPER_PATH, u"My MOX Waveshaper",
                 {{0, noise(-1.5f, 1.5f)}, {1, noise(0.0f, 1.0f)}}, {2}, {}, 1});
    {
        // The toggled pin 0 has a half period of 11, so at kStop (617 / 11 = 56, even) it is low
        // and stays low while held. At kRestart (1076 / 11 = 97, odd) the signal is high, so
        // streaming resumes with a jump from 0 to 1.
        Scenario s{"step_sequencer", 3, QN_STEPPER_PATH, u"QN Step Sequencer",
                   {{0, square(0.0f, 1.0f, 22)}, {1, square(0.0f, 1.0f, 300)}, {2, constant(1.1f)},
                    {20, constant(0.3f)}},
                   {3}, {}, 0};
        // Fills pins 4 to 19 with sixteen different levels, from 0.05 up to 0.8 in steps of 0.05,
        // so that an output built from the wrong pin shows up as another value.
        for (int32_t i = 0; i < 16; ++i) s.inputs.push_back({4 + i, constant(0.05f * float(i + 1))});
        t.push_back(s);
    }
    t.push_back({"ladder_filter", 3, QN_LADDER_FILTER_PATH, u"My MOX MVCFL LP2",
                 {{0, noise(-1.0f, 1.0f)}, {1, noise(0.2f, 0.8f)}, {2, noise(0.0f, 0.95f)}}, {3}, {},
                 1});
    for (int32_t mode = 0; mode < 13; ++mode) {
        // Mode 5 is not a number past |x| = 5.5: the range reaches there.
        const float range = mode == 5 ? 6.0f : 3.0f;
        t.push_back({"trig_shaper.mode" + std::to_string(mode), 3, QN_TRIG_SHAPER_PATH, u"My JA DS",
                     {{0, noise(-range, range)}, {1, noise(-1.0f, 1.0f)}}, {2}, {{3, mode}}, 0});
    }
    for (int32_t curve = 0; curve < 23; ++curve)
        t.push_back({"product_shaper.curve" + std::to_string(curve), 3, QN_PRODUCT_SHAPER_PATH,
                     u"KW SDA", {{0, noise(-1.5f, 1.5f)}, {1, noise(-1.5f, 1.5f)}}, {2},
                     {{3, curve}}, 1});
    for (int32_t mode = 0; mode < 2; ++mode)
        t.push_back({"peak_follower.mode" + std::to_string(mode), 2, QN_PEAK_FOLLOWER_PATH, u"",
                     {{0, noise(-1.0f, 1.0f)}, {1, constant(0.1f)}, {2, constant(0.3f)}}, {3},
                     {{4, mode}}, 0});
    for (int32_t resolution = 0; resolution < 2; ++resolution)
        t.push_back({"quantizer.resolution" + std::to_string(resolution), 2, QN_QUANTIZER_PATH, u"",
                     {{0, noise(-2.0f, 2.0f)}, {1, noise(0.05f, 0.6f)}}, {2}, {{3, resolution}}, 0});
    for (int32_t balance = 0; balance < 4; ++balance)
        for (int32_t swap = 0; swap < 2; ++swap)
            for (int32_t volume = 0; volume < 2; ++volume)
                t.push_back({"stereo_balance.balance" + std::to_string(balance) + ".swap" +
                                 std::to_string(swap) + ".volume" + std::to_string(volume),
                             2, QN_STEREO_BALANCE_PATH, u"",
                             {{0, noise(-1.0f, 1.0f)}, {1, noise(-1.0f, 1.0f)},
                              {2, noise(0.0f, 10.0f)}, {3, noise(-5.0f, 5.0f)}},
                             {4, 5}, {{6, balance}, {7, swap}, {8, volume}}, 3});
    // Held at a zero balance: the volume routines, or the width routine in width mode.
    for (int32_t balance = 0; balance < 4; ++balance)
        for (int32_t volume = 0; volume < 2; ++volume) {
            // Unlike the rows above, these send nothing to pin 7, so the plug-in keeps whatever it
            // starts with there.
            Scenario s{"stereo_balance.balance" + std::to_string(balance) + ".volume" +
                           std::to_string(volume) + ".held_at_zero",
                       2, QN_STEREO_BALANCE_PATH, u"",
                       {{0, noise(-1.0f, 1.0f)}, {1, noise(-1.0f, 1.0f)}, {2, noise(0.0f, 10.0f)},
                        {3, noise(-5.0f, 5.0f)}},
                       {4, 5}, {{6, balance}, {8, volume}}, 3};
            // Overrides the default of holding the value at kStop, which would be some arbitrary
            // point of the noise.
            s.held = 0.0f;
            t.push_back(s);
        }
    // A static full volume: the copy routine while the balance is held at its centre.
    for (int32_t balance : {0, 3}) {
        Scenario s{"stereo_balance.balance" + std::to_string(balance) + ".copy", 2,
                   QN_STEREO_BALANCE_PATH, u"",
                   {{0, noise(-1.0f, 1.0f)}, {1, noise(-1.0f, 1.0f)}, {2, constant(1.0f)},
                    {3, noise(-5.0f, 5.0f)}},
                   {4, 5}, {{6, balance}}, 3};
        s.held = balance == 3 ? 0.5f : 0.0f;
        // The pin is announced as static once, at the start, and never again as streaming. Its
        // signal has to be a constant for that to be true of the buffer.
        s.staticInputs = {2};
        t.push_back(s);
    }
    // The only pitch shifter row that sends 0 to pin 8; the 30 rows below send 1. Pins 6 and 7 get
    // no value here.
    t.push_back({"pitch_shifter.inactive", 2, QN_PITCH_SHIFTER_PATH, u"",
                 {{0, noise(-1.0f, 1.0f)}, {1, constant(0.1f)}, {2, noise(-0.2f, 0.3f)},
                  {3, constant(2.0f)}, {10, square(0.0f, 1.0f, 700)}},
                 {4}, {{5, 1}, {8, 0}}, 2});
    for (int32_t system = 0; system < 5; ++system)
        for (int32_t quality = 0; quality < 2; ++quality)
            for (int32_t pitchMode = 0; pitchMode < 3; ++pitchMode)
                t.push_back({"pitch_shifter.system" + std::to_string(system) + ".quality" +
                                 std::to_string(quality) + ".pitch" + std::to_string(pitchMode),
                             2, QN_PITCH_SHIFTER_PATH, u"",
                             {{0, noise(-1.0f, 1.0f)}, {1, constant(0.1f)}, {2, noise(-0.2f, 0.3f)},
                              {3, constant(2.0f)}, {10, square(0.0f, 1.0f, 700)}},
                             {4}, {{5, system}, {6, quality}, {7, pitchMode}, {8, 1}}, 2});
    return t;
}

// What one run gave.
struct Result {
    // Float bit patterns, stored block by block and, within a block, output by output. With two
    // outputs and blocks of 17, entries 0 to 16 belong to the first output and 17 to 33 to the
    // second. An index is therefore a moment in time only for a single output, and runs are
    // comparable only at the same block size.
    std::vector<uint32_t> samples;
    // One line of text per call, in the order the host recorded them, each starting with the index
    // of its block.
    std::vector<std::string> calls;
};

// Copies the bytes instead of converting the value, so the sign of a zero and the payload of a NaN
// survive into the file.
uint32_t bitsOf(float v) {
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

std::string hex(const qn::host::Gen3CallBytes& data) {
    std::string out;
    char byte[4];
    for (unsigned char c : data) {
        std::snprintf(byte, sizeof byte, "%02x", c);
        out += byte;
    }
    return out;
}

// The level a toggled input holds while it does not stream.
bool held(const Scenario& s, int32_t pin, int32_t n) {
    // Half-open: the hold covers samples 617 to 1075, and sample 1076 is already the signal again,
    // matching the offsets at which the stop and restart are sent.
    return pin == s.toggled && n >= kStop && n < kRestart;
}
// Outside the hold the signal is read at its own n, so after the restart it continues where it
// would have been, not where it stopped.
float inputAt(const Scenario& s, const Input& in, int32_t n) {
    if (!held(s, in.pin, n)) return sample(in.signal, in.pin, n);
    // Only a NaN differs from itself, so this test asks whether the row gave a level. Compiler
    // options that assume there are no NaNs would break it.
    return s.held == s.held ? s.held : sample(in.signal, in.pin, kStop);
}
bool isStatic(const Scenario& s, int32_t pin) {
    return std::find(s.staticInputs.begin(), s.staticInputs.end(), pin) != s.staticInputs.end();
}

bool runGen3(const Scenario& s, int32_t block, Result& r, std::string& error) {
    auto plugin = qn::host::Gen3Plugin::load(s.path, &error);
    if (!plugin) return false;
    std::vector<int32_t> audio;
    for (const Input& in : s.inputs) audio.push_back(in.pin);
    for (int32_t out : s.outputs) audio.push_back(out);
    auto instance = plugin->openInstance(s.uniqueId, audio, block, kSampleRate, &error);
    if (!instance) return false;
    for (int32_t start = 0, index = 0; start < kTotal; start += block, ++index) {
        const int32_t count = std::min(block, kTotal - start);
        for (const Input& in : s.inputs) {
            float* b = instance->buffer(in.pin);
            for (int32_t i = 0; i < count; ++i) b[i] = inputAt(s, in, start + i);
        }
        qn::host::Gen3EventList events;
        const auto inBlock = [&](int32_t at) { return at >= start && at < start + count; };
        if (start == 0) {
            events.graphStart(0);
            for (const Setting& set : s.settings) events.valueInt32(0, set.pin, set.value);
            for (const Input& in : s.inputs)
                isStatic(s, in.pin) ? events.streamingStop(0, in.pin) : events.streamingStart(0, in.pin);
        }
        if (inBlock(kStop)) events.streamingStop(kStop - start, s.toggled);
        if (inBlock(kRemind))
            for (const Setting& set : s.settings) events.valueInt32(kRemind - start, set.pin, set.value);
        if (inBlock(kRestart)) events.streamingStart(kRestart - start, s.toggled);
        instance->process(count, events);
        for (int32_t out : s.outputs)
            for (float v : instance->read(out, count)) r.samples.push_back(bitsOf(v));
        for (const qn::host::Gen3HostCall& c : instance->calls()) {
            using Kind = qn::host::Gen3HostCall::Kind;
            char line[96];
            if (c.kind == Kind::Sleep)
                std::snprintf(line, sizeof line, "%d sleep", index);
            else if (c.kind == Kind::SetPinStreaming)
                std::snprintf(line, sizeof line, "%d stream @%d p%d %d", index, c.blockPosition,
                              c.pinId, c.isStreaming);
            else
                std::snprintf(line, sizeof line, "%d pin @%d p%d ", index, c.blockPosition, c.pinId);
            r.calls.push_back(line + (c.kind == Kind::SetPin ? hex(c.data) : std::string()));
        }
        instance->clearCalls();
    }
    return true;
}

bool runGen2(const Scenario& s, int32_t block, Result& r, std::string& error) {
    auto plugin = qn::host::Gen2Plugin::load(s.path, &error);
    if (!plugin) return false;
    qn::host::Gen2Settings settings;
    settings.sample_rate = kSampleRate;
    settings.block_size = block;
    auto instance = qn::host::Gen2Instance::create(*plugin, settings);
    if (!instance) {
        error = "the library made no instance";
        return false;
    }
    instance->open();
    for (int32_t start = 0, index = 0; start < kTotal; start += block, ++index) {
        const int32_t count = std::min(block, kTotal - start);
        for (const Input& in : s.inputs) {
            float* b = instance->buffer(in.pin);
            for (int32_t i = 0; i < count; ++i) b[i] = inputAt(s, in, start + i);
        }
        const auto inBlock = [&](int32_t at) { return at >= start && at < start + count; };
        if (start == 0) {
            for (const Setting& set : s.settings) instance->postControl(set.pin, set.value);
            for (const Input& in : s.inputs)
                instance->postPinStatus(in.pin, isStatic(s, in.pin) ? ST_STATIC : ST_STREAMING);
        }
        if (inBlock(kStop)) instance->postPinStatus(s.toggled, ST_STATIC, kStop - start);
        if (inBlock(kRestart)) instance->postPinStatus(s.toggled, ST_STREAMING, kRestart - start);
        instance->process(count);
        for (int32_t out : s.outputs) {
            const float* b = instance->buffer(out);
            for (int32_t i = 0; i < count; ++i) r.samples.push_back(bitsOf(b[i]));
        }
        for (const qn::host::Gen2HostCall& c : instance->calls()) {
            // Only a pin status carries a value in ptr (the sample clock); elsewhere it is an
            // address of this process or nothing.
            char line[128];
            std::snprintf(line, sizeof line, "%d op%d i%d v%d ptr%" PRIdPTR " opt%08x clock%d", index,
                          c.opcode, c.index, c.value, c.opcode == HC_PIN_STATUS ? c.ptr : intptr_t(0),
                          unsigned(bitsOf(c.opt)), c.sample_clock);
            r.calls.push_back(line);
        }
        instance->clearCalls();
    }
    return true;
}

std::string runName(const Scenario& s, int32_t block) {
    return s.name + ".block" + std::to_string(block);
}

// A QN_ISA the plug-ins cannot follow is said once here, not by every library at every load
// (one a scenario); the plug-ins are handed the path it gives, which they would run anyway.
void settleIsaRequest() {
    char note[128];
    const qn::isa::Path path = qn::isa::choose(std::getenv("QN_ISA"), qn::isa::best(), note, sizeof note);
    if (note[0] == '\0') return;
    std::cerr << "qn_scenarios: " << note << "\n";
#if defined(_WIN32)
    _putenv_s("QN_ISA", qn::isa::name(path));
#else
    setenv("QN_ISA", qn::isa::name(path), 1);
#endif
}

int run(const char* file) {
    settleIsaRequest();
    std::ofstream out(file, std::ios::binary);  // the same bytes on Windows
    if (!out) {
        std::cerr << "qn_scenarios: cannot write " << file << "\n";
        return 1;
    }
    int failures = 0;
    for (const Scenario& s : table()) {
        for (int32_t block : kBlockSizes) {
            Result r;
            std::string error;
            const bool ok = s.generation == 3 ? runGen3(s, block, r, error) : runGen2(s, block, r, error);
            if (!ok) {
                std::cerr << "qn_scenarios: " << runName(s, block) << ": cannot run " << s.path << ": "
                          << error << "\n";
                ++failures;
                continue;
            }
            out << "scenario " << runName(s, block) << "\nsamples " << r.samples.size() << "\n";
            char word[12];
            for (size_t i = 0; i < r.samples.size(); ++i) {
                std::snprintf(word, sizeof word, "%08x", unsigned(r.samples[i]));
                out << word << ((i % 8 == 7 || i + 1 == r.samples.size()) ? "\n" : " ");
            }
            out << "calls " << r.calls.size() << "\n";
            for (const std::string& c : r.calls) out << c << "\n";
        }
    }
    out.close();
    if (!out) {
        std::cerr << "qn_scenarios: writing " << file << " failed\n";
        return 1;
    }
    return failures ? 1 : 0;
}

// Reads back what run() writes. The map sorts by name, so order keeps the sequence of the file for
// the report.
bool load(const char* file, std::vector<std::string>& order, std::map<std::string, Result>& results) {
    std::ifstream in(file);
    if (!in) {
        std::cerr << "qn_scenarios: cannot read " << file << "\n";
        return false;
    }
    std::string word, name;
    while (in >> word) {
        if (word != "scenario" || !(in >> name)) {
            std::cerr << "qn_scenarios: " << file << " is not a scenario file\n";
            return false;
        }
        Result& r = results[name];
        order.push_back(name);
        size_t n = 0;
        in >> word >> n;
        r.samples.resize(n);
        for (size_t i = 0; i < n; ++i) {
            std::string h;
            in >> h;
            r.samples[i] = uint32_t(std::stoul(h, nullptr, 16));
        }
        in >> word >> n;
        std::string line;
        // Reading the number leaves the end of its line unread. Without this call the first
        // getline below would return that empty rest as the first host call.
        std::getline(in, line);
        // Call lines contain spaces, so they are read whole. The count is tested before getline;
        // the other way round, the loop would swallow the next "scenario" line.
        for (size_t i = 0; i < n && std::getline(in, line); ++i) {
            // Drops the carriage return left when a file with Windows line ends is read on a
            // system that does not translate them; otherwise every call would differ.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            r.calls.push_back(line);
        }
        // A failed read leaves the stream failed, so this one test covers the counts and the calls
        // above it.
        if (!in) {
            std::cerr << "qn_scenarios: " << file << " ends inside scenario " << name << "\n";
            return false;
        }
    }
    return true;
}

bool isNan(uint32_t v) {
    // All exponent bits set and a fraction other than zero; the sign does not matter. 7fc00000 is
    // a NaN, while 7f800000 is infinity and is not.
    return (v & 0x7f800000u) == 0x7f800000u && (v & 0x7fffffu);
}

// Distance in representable floats; NaNs are equal to each other and far from the rest.
int64_t ulps(uint32_t a, uint32_t b) {
    if (isNan(a) || isNan(b)) return isNan(a) && isNan(b) ? 0 : INT64_MAX;
    // Float bits are sign and magnitude, so negative values are mirrored to make the integers rise
    // with the floats. Both zeros become 0, and 80000001 and 00000001 become -1 and 1, two apart.
    // 64 bits are needed because the distance between the infinities does not fit in 32.
    const auto ordered = [](uint32_t v) -> int64_t {
        return v & 0x80000000u ? -int64_t(v & 0x7fffffffu) : int64_t(v);
    };
    const int64_t d = ordered(a) - ordered(b);
    return d < 0 ? -d : d;
}

// Returns 2 when a file cannot be loaded, 1 when something is beyond what is allowed, and 0
// otherwise, so scripts can tell a difference from a failure to compare.
int compare(const char* fileA, const char* fileB, bool exact) {
    std::vector<std::string> orderA, orderB;
    std::map<std::string, Result> a, b;
    if (!load(fileA, orderA, a) || !load(fileB, orderB, b)) return 2;
    // The allowances come from the table of this build, not from the files. A scenario the table
    // does not know gets 0 when looked up, the strictest value.
    std::map<std::string, int32_t> allowed;
    for (const Scenario& s : table())
        for (int32_t block : kBlockSizes) allowed[runName(s, block)] = exact ? 0 : s.ulpsAllowed;

    int beyond = 0, differing = 0;
    std::printf("%-48s %s\n", "scenario", "result");
    for (const std::string& name : orderA) {
        const Result& x = a[name];
        auto it = b.find(name);
        if (it == b.end()) {
            std::printf("%-48s missing from %s\n", name.c_str(), fileB);
            ++beyond;
            continue;
        }
        const Result& y = it->second;
        std::string verdict;
        bool bad = false;
        if (x.samples.size() != y.samples.size()) {
            verdict = "sample counts differ";
            bad = true;
        } else {
            size_t count = 0, nans = 0;
            int64_t largest = 0;
            for (size_t i = 0; i < x.samples.size(); ++i) {
                if (x.samples[i] == y.samples[i]) continue;
                if (isNan(x.samples[i]) && isNan(y.samples[i])) {
                    ++nans;  // both not a number, with other sign or payload bits
                    continue;
                }
                ++count;
                // One NaN against a number makes this INT64_MAX, which is above any allowance a
                // row can hold.
                largest = std::max(largest, ulps(x.samples[i], y.samples[i]));
            }
            if (count) {
                verdict = std::to_string(count) + " of " + std::to_string(x.samples.size()) +
                          " samples differ, largest " +
                          (largest == INT64_MAX ? std::string("NaN against a number")
                                                : std::to_string(largest) + " ulps");
            }
            if (nans) {
                verdict += (verdict.empty() ? "" : "; ") + std::to_string(nans) +
                           " NaNs with other bits";
            }
            // Other NaN bits come from a C runtime too; rows without an allowance must match.
            bad = largest > allowed[name] || (nans && allowed[name] == 0);
        }
        // The sizes are unsigned, so the smaller is taken from the larger; a negative difference
        // would wrap to a huge count.
        size_t callDiffs = x.calls.size() > y.calls.size() ? x.calls.size() - y.calls.size()
                                                           : y.calls.size() - x.calls.size();
        // Calls are matched by position. A single extra call early on shifts those after it, so
        // the count can be far larger than the number of calls that really changed.
        for (size_t i = 0; i < std::min(x.calls.size(), y.calls.size()); ++i)
            callDiffs += x.calls[i] != y.calls[i];
        // Calls have no allowance: one differing line puts the scenario beyond, even when the
        // samples are within theirs.
        if (callDiffs) {
            verdict += (verdict.empty() ? "" : "; ") + std::to_string(callDiffs) + " host calls differ";
            bad = true;
        }
        if (verdict.empty()) {
            verdict = "identical (" + std::to_string(x.samples.size()) + " samples, " +
                      std::to_string(x.calls.size()) + " host calls)";
        } else {
            ++differing;
            if (bad) ++beyond;
            verdict += bad ? "  BEYOND ALLOWED" : "  (allowed: " + std::to_string(allowed[name]) + " ulps)";
        }
        std::printf("%-48s %s\n", name.c_str(), verdict.c_str());
    }
    std::printf("%zu scenarios: %zu identical, %d differing within what is allowed, %d beyond\n",
                orderA.size(), orderA.size() - size_t(differing), differing - beyond, beyond);
    return beyond ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "run") return run(argv[2]);
    if (args.size() == 3 && args[0] == "run" && args[2] == "--x87-53") {
#if defined(_WIN32) && !defined(_WIN64)
        _controlfp(_PC_53, _MCW_PC);
        return run(argv[2]);
#else
        std::cerr << "qn_scenarios: --x87-53 is for the 32-bit Windows build\n";
        return 2;
#endif
    }
    if (args.size() == 1 && args[0] == "paths") {
        for (int32_t p = 0; p <= qn::isa::best(); ++p) std::cout << qn::isa::name(qn::isa::Path(p)) << "\n";
        return 0;
    }
    if (args.size() == 3 && args[0] == "compare") return compare(argv[2], argv[3], false);
    if (args.size() == 4 && args[0] == "compare" && args[1] == "--exact")
        return compare(argv[3], argv[4], true);
    std::cerr << "usage: qn_scenarios run <file> [--x87-53]\n"
                 "       qn_scenarios paths\n"
                 "       qn_scenarios compare [--exact] <file> <file>\n";
    return 2;
}
