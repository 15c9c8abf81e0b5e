#pragma once
// Running the qnhost program and making and reading small audio files for its tests.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace qnhosttest {

struct Result {
    int status = -1;
    std::string out;  // standard output
    std::string err;  // standard error
};

// Makes one literal word for the shell. Nothing can be escaped inside single quotes, so a quote in
// the text closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
inline std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs qnhost with these arguments (and these NAME=VALUE settings added to its environment),
// capturing both streams and the exit status; standard input is a pipe from the file named,
// or empty.
inline Result qnhost(const std::vector<std::string>& args, const std::string& scratch,
                     const std::string& standardInput = "",
                     const std::vector<std::string>& environment = {}) {
    std::string command = "cat " + quote(standardInput.empty() ? "/dev/null" : standardInput) + " | ";
    if (!environment.empty()) command += "env";
    for (const std::string& e : environment) command += " " + quote(e);
    if (!environment.empty()) command += " ";
    command += quote(QNHOST_PATH);
    for (const std::string& a : args) command += " " + quote(a);
    const std::string out = scratch + "/.stdout", err = scratch + "/.stderr";
    command += " >" + quote(out) + " 2>" + quote(err);
    const int raw = std::system(command.c_str());
    Result r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = slurp(out);
    r.err = slurp(err);
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    return r;
}

// A fresh folder per test, removed afterwards.
class Scratch : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "qnhost_test_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    Result run(const std::vector<std::string>& args, const std::string& standardInput = "") const {
        return qnhost(args, dir_, standardInput);
    }
    Result run(const std::vector<std::string>& args, const std::vector<std::string>& environment) const {
        return qnhost(args, dir_, "", environment);
    }
    // Names in the folder, sorted.
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir_)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string dir_;
};

using Channels = std::vector<std::vector<float>>;

// A 32-bit float file of these channels (equal lengths).
inline void writeWav(const std::string& path, const Channels& channels, int rate = 48000,
                     int format = SF_FORMAT_WAV | SF_FORMAT_FLOAT) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = int(channels.size());
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    // The first channel sets the length for all, so there must be at least one channel and none
    // may be shorter.
    const size_t frames = channels.front().size();
    std::vector<float> interleaved(frames * channels.size());
    // With two channels, sample 3 of channel 1 lands at index 3 * 2 + 1 = 7.
    for (size_t i = 0; i < frames; ++i)
        for (size_t c = 0; c < channels.size(); ++c) interleaved[i * channels.size() + c] = channels[c][i];
    sf_writef_float(f, interleaved.data(), sf_count_t(frames));
    sf_close(f);
}

struct Audio {
    int rate = 0;
    int format = 0;
    Channels channels;
};

// A failed open is recorded with EXPECT_NE, since gtest's ASSERT macros cannot be used in a
// function that returns a value; the caller then gets rate 0 and no channels.
inline Audio readWav(const std::string& path) {
    Audio a;
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(f, nullptr) << path << ": " << sf_strerror(nullptr);
    if (!f) return a;
    a.rate = info.samplerate;
    a.format = info.format;
    std::vector<float> interleaved(size_t(info.frames) * size_t(info.channels));
    sf_readf_float(f, interleaved.data(), info.frames);
    sf_close(f);
    a.channels.assign(size_t(info.channels), std::vector<float>(size_t(info.frames)));
    for (sf_count_t i = 0; i < info.frames; ++i)
        for (int c = 0; c < info.channels; ++c) a.channels[size_t(c)][size_t(i)] = interleaved[size_t(i * info.channels + c)];
    return a;
}

// Deterministic test signals.
inline std::vector<float> sine(size_t n, double step = 0.031, float amplitude = 0.6f) {
    std::vector<float> s(n);
    // The step is in radians per sample: the default 0.031 repeats about every 203 samples.
    for (size_t i = 0; i < n; ++i) s[i] = amplitude * float(std::sin(double(i) * step));
    return s;
}

inline std::vector<float> noise(size_t n, unsigned seed) {
    std::vector<float> s(n);
    uint32_t x = seed * 2654435761u + 1;
    for (float& v : s) {
        // Unsigned arithmetic wraps modulo 2^32, which keeps the sequence the same for a given
        // seed.
        x = x * 1664525u + 1013904223u;
        // The top 24 bits, shifted down by 2^23, give values from -1 up to but not including 1,
        // which a float holds exactly. Seed 0 starts with x = 1015568748, so 3967065 - 8388608 =
        // -4421543, about -0.527.
        v = float(int32_t(x >> 8) - (1 << 23)) / float(1 << 23);
    }
    return s;
}

inline std::string file(const char* compiledPath) {
    return compiledPath;
}

}  // namespace qnhosttest
