// qnhost against hostile files, names and signals, run as a program: outputs that never clobber
// what they should not (links, devices, FIFOs, inputs), a full disk that fails, interrupted runs
// that leave nothing behind, inputs cut short, bare plug-in names, and text from plug-ins that
// reaches the terminal only escaped.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "support.h"

namespace fs = std::filesystem;

namespace {

using namespace qnhosttest;

// ---- Running qnhost with a folder, an environment and a standard input of the test's choice ----

struct Launch {
    std::vector<std::string> args;  // after the program
    std::string folder;             // the working folder (empty: the test's)
    std::vector<std::string> env;   // NAME=VALUE, added
    std::string limits;             // shell commands before it ("ulimit -f 8"); runs it through sh
};

struct Ran {
    int status = -1;  // the exit status, or -1
    int signal = 0;   // the signal that ended it, or 0
    bool hung = false;
    std::string out, err;
};

// A running qnhost: standard input is a pipe the test writes, output and errors go to files.
class Child {
public:
    Child(const Launch& l, const std::string& scratch) : outPath_(scratch + "/.out"), errPath_(scratch + "/.err") {
        int in[2];
        if (pipe(in) != 0) return;
        std::vector<std::string> argv;
        if (l.limits.empty()) {
            argv.push_back(QNHOST_PATH);
            argv.insert(argv.end(), l.args.begin(), l.args.end());
        } else {
            std::string line = l.limits + "; exec " + quote(QNHOST_PATH);
            for (const std::string& a : l.args) line += " " + quote(a);
            argv = {"/bin/sh", "-c", line};
        }
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], STDIN_FILENO);
            close(in[0]);
            close(in[1]);
            const int out = open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, STDOUT_FILENO);
            dup2(err, STDERR_FILENO);
            if (!l.folder.empty() && chdir(l.folder.c_str()) != 0) _exit(126);
            for (const std::string& e : l.env) putenv(const_cast<char*>(e.c_str()));
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        close(in[0]);
        input_ = in[1];
    }
    ~Child() {
        closeInput();
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }
    void feed(const std::string& bytes) {
        for (size_t done = 0; input_ >= 0 && done < bytes.size();) {
            const ssize_t n = write(input_, bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += size_t(n);
        }
    }
    void closeInput() {
        if (input_ >= 0) close(input_);
        input_ = -1;
    }
    // Waits for the end; a run that has not ended after two minutes is a hang (killed).
    Ran wait() {
        Ran r;
        int status = 0;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > giveUp) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                r.hung = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        reaped_ = true;
        if (!r.hung && WIFEXITED(status)) r.status = WEXITSTATUS(status);
        if (!r.hung && WIFSIGNALED(status)) r.signal = WTERMSIG(status);
        r.out = slurp(outPath_);
        r.err = slurp(errPath_);
        std::remove(outPath_.c_str());
        std::remove(errPath_.c_str());
        return r;
    }

private:
    std::string outPath_, errPath_;
    pid_t pid_ = -1;
    int input_ = -1;
    bool reaped_ = false;
};

// Waits until ready() holds, for at most two minutes: the program's own pace decides, not a
// sleep of the test's.
template <class Ready>
bool waitFor(Ready ready) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > giveUp) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class Hostile : public Scratch {
protected:
    Ran run(const Launch& l, const std::string& input = {}) const {
        Child c(l, dir_);
        c.feed(input);
        c.closeInput();
        return c.wait();
    }
    Ran run(const std::vector<std::string>& args) const { return run(Launch{args, {}, {}, {}}); }
    // Everything in the folder (hidden files too), but the named ones.
    std::vector<std::string> others(const std::vector<std::string>& known) const {
        std::vector<std::string> left;
        for (const std::string& f : files())
            if (std::find(known.begin(), known.end(), f) == known.end()) left.push_back(f);
        return left;
    }
    std::string fixture(const std::string& name, const std::string& bytes) const {
        std::ofstream(path(name), std::ios::binary) << bytes;
        return path(name);
    }
};

bool sameSamples(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

void put32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s += char((v >> (8 * i)) & 0xff);
}

// A mono 32-bit float WAV at 48 kHz whose header gives claimed frames and whose data holds
// the samples (fewer).
std::string wavClaiming(uint32_t claimed, const std::vector<float>& samples) {
    std::string s = "RIFF";
    put32(s, uint32_t(std::min<uint64_t>(0xFFFFFFFFu, 36 + uint64_t(claimed) * 4)));
    s += "WAVEfmt ";
    put32(s, 16);
    s += std::string("\x03\x00\x01\x00", 4);  // IEEE float, one channel
    put32(s, 48000);
    put32(s, 48000 * 4);
    s += std::string("\x04\x00\x20\x00", 4);  // block align 4, 32 bits
    s += "data";
    put32(s, uint32_t(std::min<uint64_t>(0xFFFFFFFFu, uint64_t(claimed) * 4)));
    s.append(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(float));
    return s;
}

// The waveshaper at shape 0 gives its input back: what arrived is what comes out.
const std::vector<std::string> kIdentity = {"--set", "Shape=0"};

// ---- Item: outputs -------------------------------------------------------------------------------

// As root, a link planted at the name demo once used for its page sent the page over a file
// outside the folder; now every temporary file is created afresh under a name of its own.
TEST_F(Hostile, APlantedLinkAtATemporaryNameIsNeverFollowed) {
    const std::string victim = fixture("victim.txt", "precious\n");
    fs::create_directory(path("demo"));
    fs::create_symlink(victim, path("demo/index.html.part"));
    const Ran r = run({"--quiet", "demo", "--out", path("demo"), "--rate", "8000"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(victim), "precious\n");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path("demo/index.html"))));
    EXPECT_NE(slurp(path("demo/index.html")).find("<html"), std::string::npos);
}

struct FullRow {
    const char* label;
    std::vector<std::string> args;  // {F}: the test's folder, {WS}: the waveshaper
    std::string limits;             // shell limits, or empty
    std::vector<std::string> message;
};
void PrintTo(const FullRow& row, std::ostream* os) {
    *os << row.label;
}

class FullDisk : public Hostile, public testing::WithParamInterface<FullRow> {};

// A write that fails is a failure with a message and status 9, never a success, and leaves no
// temporary file: /dev/full for a device (reached through a link), a file size limit for a file.
TEST_P(FullDisk, FailsWithAMessageAndLeavesNothing) {
    const FullRow& row = GetParam();
    writeWav(path("in.wav"), {sine(48000)});
    fs::create_symlink("/dev/full", path("full.wav"));
    fs::create_symlink("/dev/full", path("full.png"));
    fixture("text.txt", "not a plug-in\n");
    std::vector<std::string> args;
    for (std::string a : row.args) {
        for (const auto& [token, value] : {std::pair<std::string, std::string>{"{F}", dir_}, {"{WS}", QN_WAVESHAPER_PATH}})
            for (size_t at; (at = a.find(token)) != std::string::npos;) a.replace(at, token.size(), value);
        args.push_back(a);
    }
    const Ran r = run(Launch{args, {}, {}, row.limits});
    EXPECT_EQ(r.status, 9) << r.err;
    for (const std::string& part : row.message) EXPECT_NE(r.err.find(part), std::string::npos) << r.err;
    EXPECT_EQ(others({"in.wav", "full.wav", "full.png", "text.txt"}), std::vector<std::string>{});
    EXPECT_TRUE(fs::is_symlink(path("full.wav")));
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, FullDisk,
    testing::Values(
        FullRow{"render_to_a_full_device", {"render", "{WS}", "-i", "{F}/in.wav", "-o", "{F}/full.wav"}, "",
                {"full.wav", "No space left on device"}},
        FullRow{"plot_to_a_full_device", {"plot", "{WS}", "-o", "{F}/full.png"}, "", {"full.png", "No space left"}},
        FullRow{"validate_report_to_a_full_device", {"validate", "{F}/text.txt", "--json", "/dev/full"}, "",
                {"/dev/full", "No space left"}},
        FullRow{"render_beyond_the_file_size_limit", {"render", "{WS}", "-i", "{F}/in.wav", "-o", "{F}/out.wav"},
                "ulimit -f 16", {"out.wav", "File too large"}}),
    [](const testing::TestParamInfo<FullRow>& i) { return std::string(i.param.label); });

// An existing output that is not a regular file is written as it is: the link to /dev/null
// stays a link to the device, and a FIFO stays a FIFO and carries the file to its reader.
TEST_F(Hostile, ADeviceOrAFifoIsWrittenInPlaceNeverReplaced) {
    writeWav(path("in.wav"), {sine(1000)});
    fs::create_symlink("/dev/null", path("null.wav"));
    fs::create_symlink("/dev/null", path("null.png"));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"render", QN_WAVESHAPER_PATH, "-i", path("in.wav"), "-o", path("null.wav")},
          std::vector<std::string>{"plot", QN_WAVESHAPER_PATH, "-o", path("null.png")}}) {
        SCOPED_TRACE(args[0]);
        const Ran r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(fs::is_symlink(path("null.wav")) && fs::read_symlink(path("null.wav")) == "/dev/null");
        EXPECT_TRUE(fs::is_symlink(path("null.png")) && fs::read_symlink(path("null.png")) == "/dev/null");
        EXPECT_TRUE(fs::is_character_file("/dev/null"));
    }

    // The reader is there first (without blocking), so the writer's open does not wait.
    ASSERT_EQ(mkfifo(path("out.au").c_str(), 0600), 0);
    const int reader = open(path("out.au").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const Ran r = run({"render", QN_WAVESHAPER_PATH, "-i", path("in.wav"), "-o", path("out.au"), "--set", "Shape=0"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string carried;
    char buffer[4096];
    for (ssize_t n; (n = read(reader, buffer, sizeof buffer)) > 0;) carried.append(buffer, size_t(n));
    close(reader);
    struct stat st {};
    ASSERT_EQ(lstat(path("out.au").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO was replaced";
    fixture("carried.au", carried);
    const Audio got = readWav(path("carried.au"));
    ASSERT_EQ(got.channels.size(), 1u);
    EXPECT_TRUE(sameSamples(got.channels[0], sine(1000)));
}

// A link at the output's name stays a link: the file it leads to is what is replaced.
TEST_F(Hostile, ALinkAtTheOutputNameStaysAndItsFileIsReplaced) {
    writeWav(path("in.wav"), {sine(300)});
    writeWav(path("real.wav"), {sine(10)});
    fs::create_symlink("real.wav", path("link.wav"));
    const Ran r = run({"render", QN_WAVESHAPER_PATH, "-i", path("in.wav"), "-o", path("link.wav"), "--set", "Shape=0"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(path("link.wav")));
    EXPECT_TRUE(sameSamples(readWav(path("real.wav")).channels.at(0), sine(300)));
    EXPECT_EQ(others({"in.wav", "real.wav", "link.wav"}), std::vector<std::string>{});
}

struct SameRow {
    const char* label;
    std::vector<std::string> args;  // {F}: the test's folder, {WS}: the waveshaper, {LIB}: a library copied here
    const char* guarded;            // the input that must stay as it was
};
void PrintTo(const SameRow& row, std::ostream* os) {
    *os << row.label;
}

class OutputOverInput : public Hostile, public testing::WithParamInterface<SameRow> {};

// An output that names an input is refused with status 2 before anything is written, however
// it is named: the same path, a link to it, a mapped file, the automation file, the library.
TEST_P(OutputOverInput, IsRefusedAndTheInputKept) {
    const SameRow& row = GetParam();
    writeWav(path("a.wav"), {sine(500)});
    writeWav(path("b.wav"), {sine(700)});
    fixture("sweep.wav", "0.001 Shape=0.2\n");  // an automation file with an audio file's name
    fs::create_symlink(path("a.wav"), path("link.wav"));
    fs::create_hard_link(path("a.wav"), path("hard.wav"));
    fs::copy_file(QN_NOT_A_PLUGIN_PATH, path("lib.so"));
    const std::string patchText = "[input.a]\nfile = \"a.wav\"\n[module.w]\nplugin = \"" + std::string(QN_WAVESHAPER_PATH) +
                          "\"\n[[wire]]\nfrom = \"a\"\nto = \"w.Signal In\"\n[output]\nchannels = [\"w.Signal Out\"]\n";
    fixture("p.toml", patchText);
    fixture("p.svg", patchText);  // a patch file the graph's name would overwrite
    std::vector<std::string> args;
    for (std::string a : row.args) {
        for (const auto& [token, value] :
             {std::pair<std::string, std::string>{"{F}", dir_}, {"{WS}", QN_WAVESHAPER_PATH}, {"{LIB}", path("lib.so")}})
            for (size_t at; (at = a.find(token)) != std::string::npos;) a.replace(at, token.size(), value);
        args.push_back(a);
    }
    const std::string before = slurp(path(row.guarded));
    const std::vector<std::string> listed = files();
    const Ran r = run(args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("is the input"), std::string::npos) << r.err;
    EXPECT_EQ(slurp(path(row.guarded)), before);
    EXPECT_EQ(files(), listed);
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, OutputOverInput,
    testing::Values(
        SameRow{"the_input_itself", {"render", "{WS}", "-i", "{F}/a.wav", "-o", "{F}/a.wav"}, "a.wav"},
        SameRow{"a_link_to_the_input", {"render", "{WS}", "-i", "{F}/a.wav", "-o", "{F}/link.wav"}, "a.wav"},
        SameRow{"a_hard_link_to_the_input", {"render", "{WS}", "-i", "{F}/a.wav", "-o", "{F}/hard.wav"}, "a.wav"},
        SameRow{"a_mapped_file", {"render", "{WS}", "-i", "{F}/a.wav", "--map", "Shape={F}/b.wav:1", "-o", "{F}/b.wav"},
                "b.wav"},
        SameRow{"the_automation_file", {"render", "{WS}", "-i", "{F}/a.wav", "--automate", "{F}/sweep.wav", "-o", "{F}/sweep.wav"},
                "sweep.wav"},
        SameRow{"the_library_validated", {"validate", "{LIB}", "--json", "{LIB}"}, "lib.so"},
        SameRow{"a_patch_input", {"patch", "{F}/p.toml", "-o", "{F}/a.wav"}, "a.wav"},
        SameRow{"the_patch_file", {"patch", "{F}/p.svg", "-o", "{F}/out.wav", "--graph", "{F}/p.svg"}, "p.svg"}),
    [](const testing::TestParamInfo<SameRow>& i) { return std::string(i.param.label); });

// ---- Item: signals -------------------------------------------------------------------------------

class Interrupted : public Hostile, public testing::WithParamInterface<int> {};

// A render that is ended by a signal removes its temporary output and ends by that signal.
// Its input is a pipe that has delivered part of a long file, so it is caught mid-render.
TEST_P(Interrupted, RenderLeavesNoTemporaryFile) {
    const int signal = GetParam();
    Child c(Launch{{"render", QN_WAVESHAPER_PATH, "-i", "-", "-o", path("out.wav")}, {}, {}, {}}, dir_);
    c.feed(wavClaiming(10000000, sine(100000)));
    ASSERT_TRUE(waitFor([&] { return !others({".out", ".err"}).empty(); })) << "no temporary output appeared";
    kill(c.pid(), signal);
    const Ran r = c.wait();
    EXPECT_EQ(r.signal, signal) << r.err;
    EXPECT_EQ(others({}), std::vector<std::string>{}) << "a temporary output was left";
}

// A demonstration ended while gnuplot draws removes gnuplot's folder and ends gnuplot. The
// gnuplot here only says it started and waits.
TEST_P(Interrupted, DemoLeavesNoTemporaryFolderAndNoGnuplot) {
    const int signal = GetParam();
    fs::create_directories(path("bin"));
    fs::create_directories(path("tmp"));
    fixture("bin/gnuplot", "#!/bin/sh\necho $$ > \"$FAKE_GNUPLOT\".part && mv \"$FAKE_GNUPLOT\".part \"$FAKE_GNUPLOT\"\n"
                           "exec sleep 600\n");
    fs::permissions(path("bin/gnuplot"), fs::perms::owner_all);
    const std::string started = path("gnuplot.pid");
    const char* inherited = std::getenv("PATH");
    Child c(Launch{{"--quiet", "demo", "--out", path("demo"), "--rate", "8000"},
                   {},
                   {"PATH=" + path("bin") + ":" + (inherited ? inherited : "/usr/bin:/bin"), "TMPDIR=" + path("tmp"),
                    "FAKE_GNUPLOT=" + started},
                   {}},
            dir_);
    c.closeInput();
    ASSERT_TRUE(waitFor([&] { return fs::exists(started); })) << "gnuplot was not started";
    const pid_t gnuplot = std::stoi(slurp(started));
    kill(c.pid(), signal);
    const Ran r = c.wait();
    EXPECT_EQ(r.signal, signal) << r.err;
    EXPECT_TRUE(fs::is_empty(path("tmp"))) << "gnuplot's folder was left";
    for (const auto& e : fs::directory_iterator(path("demo"))) {
        const std::string name = e.path().filename().string();
        EXPECT_NE(name[0], '.') << name << " was left";
        EXPECT_EQ(name.find(".part"), std::string::npos) << name << " was left";
    }
    const bool alive = kill(gnuplot, 0) == 0;
    if (alive) kill(gnuplot, SIGKILL);
    EXPECT_FALSE(alive) << "gnuplot outlived qnhost";
}

// A patch ended while dot draws its graph removes dot's files and the unfinished outputs, and
// ends dot. The dot here only says it started and waits.
TEST_P(Interrupted, PatchGraphLeavesNoTemporaryFileAndNoDot) {
    const int signal = GetParam();
    fs::create_directories(path("bin"));
    fs::create_directories(path("tmp"));
    fixture("bin/dot", "#!/bin/sh\necho $$ > \"$FAKE_DOT\".part && mv \"$FAKE_DOT\".part \"$FAKE_DOT\"\n"
                       "exec sleep 600\n");
    fs::permissions(path("bin/dot"), fs::perms::owner_all);
    fixture("p.toml", "[input.tone]\nsource = \"sine\"\nfrequency = 220\n[module.ws]\nplugin = \"" +
                          std::string(QN_WAVESHAPER_PATH) +
                          "\"\n[[wire]]\nfrom = \"tone\"\nto = \"ws.Signal In\"\n"
                          "[output]\nchannels = [\"ws.Signal Out\"]\nseconds = 0.1\n");
    const std::string started = path("dot.pid");
    const char* inherited = std::getenv("PATH");
    Child c(Launch{{"patch", path("p.toml"), "-o", path("out.wav"), "--graph", path("graph.svg")},
                   {},
                   {"PATH=" + path("bin") + ":" + (inherited ? inherited : "/usr/bin:/bin"), "TMPDIR=" + path("tmp"),
                    "FAKE_DOT=" + started},
                   {}},
            dir_);
    c.closeInput();
    ASSERT_TRUE(waitFor([&] { return fs::exists(started); })) << "dot was not started";
    const pid_t dot = std::stoi(slurp(started));
    kill(c.pid(), signal);
    const Ran r = c.wait();
    EXPECT_EQ(r.signal, signal) << r.err;
    EXPECT_TRUE(fs::is_empty(path("tmp"))) << "dot's files were left";
    EXPECT_EQ(others({".out", ".err", "bin", "tmp", "p.toml", "dot.pid"}), std::vector<std::string>{})
        << "an unfinished output was left";
    const bool alive = kill(dot, 0) == 0;
    if (alive) kill(dot, SIGKILL);
    EXPECT_FALSE(alive) << "dot outlived qnhost";
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted, testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const testing::TestParamInfo<int>& i) { return std::string(sigabbrev_np(i.param)); });

// ---- Item: inputs that end early ------------------------------------------------------------------

struct CutRow {
    const char* label;
    int format;
};
void PrintTo(const CutRow& row, std::ostream* os) {
    *os << row.label;
}

class CutShort : public Hostile, public testing::WithParamInterface<CutRow> {};

// A file that holds less than its header gives is an error of its own (status 12), said with
// both counts, and nothing is written.
TEST_P(CutShort, FileIsAnErrorWithItsOwnStatus) {
    writeWav(path("long.wav"), {sine(5000), sine(5000)}, 48000, GetParam().format);
    fs::resize_file(path("long.wav"), fs::file_size(path("long.wav")) / 2);
    const Ran r = run({"render", QN_WAVESHAPER_PATH, "-i", path("long.wav"), "-o", path("out.wav")});
    EXPECT_EQ(r.status, 12) << r.err;
    EXPECT_NE(r.err.find("long.wav"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("of the 5000 frames its header gives"), std::string::npos) << r.err;
    EXPECT_EQ(others({"long.wav"}), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Inputs, CutShort,
                         testing::Values(CutRow{"wav_float", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
                                         CutRow{"wav_pcm16", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
                                         CutRow{"wav_extensible_pcm24", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24},
                                         CutRow{"aiff_pcm16", SF_FORMAT_AIFF | SF_FORMAT_PCM_16}),
                         [](const testing::TestParamInfo<CutRow>& i) { return std::string(i.param.label); });

// The header of a hand-made file claims a million frames and holds a thousand.
TEST_F(Hostile, AFileWhoseHeaderClaimsMoreIsAnError) {
    fixture("claims.wav", wavClaiming(1000000, sine(1000)));
    const Ran r = run({"render", QN_WAVESHAPER_PATH, "-i", path("claims.wav"), "-o", path("out.wav")});
    EXPECT_EQ(r.status, 12) << r.err;
    EXPECT_NE(r.err.find("ends after 1000 of the 1000000 frames"), std::string::npos) << r.err;
    EXPECT_EQ(others({"claims.wav"}), std::vector<std::string>{});
}

struct StreamRow {
    const char* label;
    const char* tail;  // --tail, seconds
    size_t tailFrames;
    bool fifo;  // through a named FIFO, else standard input
};
void PrintTo(const StreamRow& row, std::ostream* os) {
    *os << row.label;
}

class EndedStream : public Hostile, public testing::WithParamInterface<StreamRow> {};

// A stream cannot know its length: the output is as long as what arrived (and the tail), never
// padded to the header's claim, and the summary says so.
TEST_P(EndedStream, IsAsLongAsWhatArrived) {
    const StreamRow& row = GetParam();
    const std::vector<float> arrived = noise(1000, 3);
    const std::string bytes = wavClaiming(1000000000, arrived);
    std::string input = "-";
    std::thread writer;
    if (row.fifo) {
        ASSERT_EQ(mkfifo(path("in.wav").c_str(), 0600), 0);
        input = path("in.wav");
        writer = std::thread([&] { std::ofstream(input, std::ios::binary) << bytes; });
    }
    std::vector<std::string> args = {"render", QN_WAVESHAPER_PATH, "-i", input, "-o", path("out.wav"), "--tail", row.tail};
    args.insert(args.end(), kIdentity.begin(), kIdentity.end());
    const Ran r = run(Launch{args, {}, {}, {}}, row.fifo ? std::string() : bytes);
    if (writer.joinable()) writer.join();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("ended after 1000 of the 1000000000 frames its header gives"), std::string::npos) << r.err;
    const Audio out = readWav(path("out.wav"));
    ASSERT_EQ(out.channels.size(), 1u);
    ASSERT_EQ(out.channels[0].size(), 1000 + row.tailFrames);
    EXPECT_TRUE(sameSamples(std::vector<float>(out.channels[0].begin(), out.channels[0].begin() + 1000), arrived));
}

INSTANTIATE_TEST_SUITE_P(Inputs, EndedStream,
                         testing::Values(StreamRow{"standard_input", "0", 0, false},
                                         StreamRow{"standard_input_with_a_tail", "0.01", 480, false},
                                         StreamRow{"named_fifo", "0", 0, true}),
                         [](const testing::TestParamInfo<StreamRow>& i) { return std::string(i.param.label); });

// ---- Item: bare plug-in names ---------------------------------------------------------------------

// A name without a folder is the file in the working folder, not a library found on the search
// path: in a plug-in's folder its bare name works, and a plug-in saved as libz.so.1 is loaded,
// not the system's libz.
TEST_F(Hostile, ABarePlugInNameIsTheFileHere) {
    fs::copy_file(QN_WAVESHAPER_PATH, path("MoxWaveshaper.so"));
    fs::copy_file(fs::path(QN_WAVESHAPER_PATH).replace_extension(".xml"), path("MoxWaveshaper.xml"));
    fs::copy_file(QN_QUANTIZER_PATH, path("libz.so.1"));
    for (const auto& [name, shows] : {std::pair<std::string, std::string>{"MoxWaveshaper.so", "My MOX Waveshaper"},
                                      {"libz.so.1", "Generation:  2"}}) {
        SCOPED_TRACE(name);
        const Ran r = run(Launch{{"info", name}, dir_, {}, {}});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(shows), std::string::npos) << r.out;
    }
}

// ---- Item: smaller things ---------------------------------------------------------------------------

struct InputRow {
    const char* label;
    std::vector<std::string> args;  // {F}: the test's folder, {WS}: the waveshaper
    int status;
    std::vector<std::string> message;
};
void PrintTo(const InputRow& row, std::ostream* os) {
    *os << row.label;
}

class BadInput : public Hostile, public testing::WithParamInterface<InputRow> {};

// Inputs that are needed whole are regular files, read with a bound (a FIFO would block, a
// device never end); rates and pins that do not fit are refused before any conversion; a
// module whose registration text leaves out a pin it uses fails with a message, not a crash.
// Each with its status, its message and no file left.
TEST_P(BadInput, IsRefusedWithItsStatusAndLeavesNothing) {
    const InputRow& row = GetParam();
    if (QN_SANITIZER_BUILD && std::string(row.label).find("registration_text") == 0)
        GTEST_SKIP() << "the sanitizer built into the plug-in stops it at its fault, before any crash";
    writeWav(path("in.wav"), {sine(1000)});
    ASSERT_EQ(mkfifo(path("fifo.txt").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(path("fifo.so").c_str(), 0600), 0);
    std::string rate = slurp(path("in.wav"));
    const uint32_t high = 2147483647u;
    std::memcpy(&rate[24], &high, 4);  // the fmt chunk's sample rate
    fixture("rate.wav", rate);
    fs::create_directory(path("omits"));
    fs::copy_file(QN_WAVESHAPER_PATH, path("omits/MoxWaveshaper.so"));
    std::string text = slurp(fs::path(QN_WAVESHAPER_PATH).replace_extension(".xml").string());
    const size_t shape = text.find("<Pin id=\"1\"");
    ASSERT_NE(shape, std::string::npos);
    text.erase(shape, text.find('>', shape) + 1 - shape);
    fixture("omits/MoxWaveshaper.xml", text);
    fixture("crash.toml", "[input.tone]\nsource = \"sine\"\nfrequency = 220\n[module.ws]\n"
                          "plugin = \"omits/MoxWaveshaper.so\"\n[[wire]]\nfrom = \"tone\"\nto = \"ws.Signal In\"\n"
                          "[output]\nchannels = [\"ws.Signal Out\"]\nseconds = 1\n");
    fs::create_directory(path("big_id"));
    fs::copy_file(QN_WAVESHAPER_PATH, path("big_id/MoxWaveshaper.so"));
    std::string big = slurp(fs::path(QN_WAVESHAPER_PATH).replace_extension(".xml").string());
    big.replace(big.find("<Pin id=\"1\""), 11, "<Pin id=\"4294967297\"");
    fixture("big_id/MoxWaveshaper.xml", big);
    fs::create_directory(path("fifo_xml"));
    fs::copy_file(QN_WAVESHAPER_PATH, path("fifo_xml/MoxWaveshaper.so"));
    ASSERT_EQ(mkfifo(path("fifo_xml/MoxWaveshaper.xml").c_str(), 0600), 0);

    std::vector<std::string> args;
    for (std::string a : row.args) {
        for (const auto& [token, value] : {std::pair<std::string, std::string>{"{F}", dir_}, {"{WS}", QN_WAVESHAPER_PATH}})
            for (size_t at; (at = a.find(token)) != std::string::npos;) a.replace(at, token.size(), value);
        args.push_back(a);
    }
    const std::vector<std::string> before = files();
    const Ran r = run(args);
    EXPECT_FALSE(r.hung) << "it did not finish";
    EXPECT_EQ(r.status, row.status) << r.err;
    for (const std::string& part : row.message) EXPECT_NE(r.err.find(part), std::string::npos) << r.err;
    EXPECT_EQ(files(), before);
    std::vector<std::string> inOmits;
    for (const auto& e : fs::directory_iterator(path("omits"))) inOmits.push_back(e.path().filename().string());
    std::sort(inOmits.begin(), inOmits.end());
    EXPECT_EQ(inOmits, (std::vector<std::string>{"MoxWaveshaper.so", "MoxWaveshaper.xml"}));
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, BadInput,
    testing::Values(
        InputRow{"automation_from_an_endless_device",
                 {"render", "{WS}", "-i", "{F}/in.wav", "-o", "{F}/out.wav", "--automate", "/dev/zero"}, 8,
                 {"/dev/zero", "not a regular file"}},
        InputRow{"automation_from_a_fifo",
                 {"render", "{WS}", "-i", "{F}/in.wav", "-o", "{F}/out.wav", "--automate", "{F}/fifo.txt"}, 8,
                 {"fifo.txt", "not a regular file"}},
        InputRow{"patch_from_an_endless_device", {"patch", "/dev/zero", "--check"}, 8, {"/dev/zero", "not a regular file"}},
        InputRow{"patch_from_a_fifo", {"patch", "{F}/fifo.txt", "-o", "{F}/out.wav"}, 8, {"fifo.txt", "not a regular file"}},
        InputRow{"plug_in_from_a_fifo", {"info", "{F}/fifo.so"}, 3, {"fifo.so", "not a regular file"}},
        InputRow{"registration_pin_id_beyond_32_bits", {"info", "{F}/big_id/MoxWaveshaper.so"}, 3,
                 {"MoxWaveshaper.xml", "pin id \"4294967297\", which is no pin number"}},
        InputRow{"registration_text_from_a_fifo", {"info", "{F}/fifo_xml/MoxWaveshaper.so"}, 3,
                 {"MoxWaveshaper.xml", "not a regular file"}},
        InputRow{"sample_rate_beyond_a_float", {"render", "{WS}", "-i", "{F}/rate.wav", "-o", "{F}/out.wav"}, 8,
                 {"rate.wav", "2147483647 Hz"}},
        InputRow{"pin_number_beyond_32_bits",
                 {"render", "{WS}", "-i", "{F}/in.wav", "-o", "{F}/out.wav", "--set", "#4294967297=0.5"}, 4,
                 {"no pin \"#4294967297\""}},
        InputRow{"negative_pin_number_beyond_32_bits",
                 {"render", "{WS}", "-i", "{F}/in.wav", "-o", "{F}/out.wav", "--set", "#-4294967295=0.5"}, 4,
                 {"no pin \"#-4294967295\""}},
        InputRow{"registration_text_without_a_pin_the_module_uses",
                 {"render", "{F}/omits/MoxWaveshaper.so", "-i", "{F}/in.wav", "-o", "{F}/omits/out.wav"}, 1,
                 {"crashed while rendering", "registration text leaves out", "SIGSEGV"}},
        InputRow{"registration_text_without_a_pin_a_patch_module_uses",
                 {"patch", "{F}/crash.toml", "-o", "{F}/omits/out.wav"}, 1,
                 {"a module of", "crash.toml crashed while rendering", "registration text leaves out", "SIGSEGV"}}),
    [](const testing::TestParamInfo<InputRow>& i) { return std::string(i.param.label); });

// Defaults a registration text gives beyond any pin's type (1e300, NaN) reach the plug-in
// through conversions that are defined for every value: the render runs (a sanitizer build
// would stop at an undefined conversion).
TEST_F(Hostile, DefaultsBeyondEveryTypeAreConvertedWithoutUndefinedBehaviour) {
    const struct {
        const char* plugin;
        const char* from;
        const char* to;
    } cases[] = {
        {QN_TRIG_SHAPER_PATH, "default=\"3\"", "default=\"1e300\""},
        {QN_TRIG_SHAPER_PATH, "default=\"3\"", "default=\"nan\""},
        {QN_WAVESHAPER_PATH, "default=\"0.5\"", "default=\"1e300\""},
        {QN_WAVESHAPER_PATH, "default=\"0.5\"", "default=\"-1e39\""},
    };
    writeWav(path("in.wav"), {sine(100)});
    int k = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.plugin) + " " + c.to);
        const std::string folder = path("d" + std::to_string(k++));
        fs::create_directory(folder);
        const fs::path lib = fs::path(folder) / fs::path(c.plugin).filename();
        fs::copy_file(c.plugin, lib);
        std::string text = slurp(fs::path(c.plugin).replace_extension(".xml").string());
        const size_t at = text.find(c.from);
        ASSERT_NE(at, std::string::npos);
        text.replace(at, std::string(c.from).size(), c.to);
        std::ofstream(fs::path(lib).replace_extension(".xml")) << text;
        const Ran r = run({"render", lib.string(), "-i", path("in.wav"), "-o", folder + "/out.wav"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.signal, 0) << r.err;
    }
}

// Control bytes in file names, and in a registration text, never reach the terminal raw:
// names are shown escaped by info and list and in messages (they cannot clear the screen or
// retitle it), and a registration text with control bytes is no well-formed XML, refused.
TEST_F(Hostile, ControlBytesFromFilesReachTheTerminalEscaped) {
    const std::string stem = "Mox\x1b[2J\xc2\x9b" "1m\xffws";
    fs::copy_file(QN_WAVESHAPER_PATH, path(stem + ".so"));
    fs::copy_file(fs::path(QN_WAVESHAPER_PATH).replace_extension(".xml"), path(stem + ".xml"));
    fs::create_directory(path("bad"));
    fs::copy_file(QN_WAVESHAPER_PATH, path("bad/MoxWaveshaper.so"));
    std::string text = slurp(fs::path(QN_WAVESHAPER_PATH).replace_extension(".xml").string());
    const size_t at = text.find("name=\"Shape\"");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, std::string("name=\"Shape\"").size(), "name=\"Sh\x1b[2Jape\"");
    fixture("bad/MoxWaveshaper.xml", text);
    const auto raw = [](const std::string& s) {
        return std::any_of(s.begin(), s.end(), [](char c) {
            const unsigned char u = static_cast<unsigned char>(c);
            return (u < 0x20 && c != '\n') || u == 0x7f || u == 0xff;
        }) || s.find("\xc2\x9b") != std::string::npos;
    };
    const std::string escaped = "Mox\\x1b[2J\\xc2\\x9b1m\\xffws";
    const struct {
        std::vector<std::string> args;
        bool toOut;
        std::string shows;
        int status;
    } cases[] = {
        {{"info", path(stem + ".so")}, true, escaped, 0},
        {{"list", dir_}, true, escaped, 0},
        {{"render", path(stem + ".so"), "-i", path("in\x1b]0;owned\x07.wav"), "-o", path("out.wav")},
         false,
         "in\\x1b]0;owned\\x07.wav",
         8},
        {{"info", path("bad/MoxWaveshaper.so")}, false, "not well-formed", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const Ran r = run(c.args);
        const std::string& shown = c.toOut ? r.out : r.err;
        EXPECT_FALSE(raw(r.out)) << r.out;
        EXPECT_FALSE(raw(r.err)) << r.err;
        EXPECT_NE(shown.find(c.shows), std::string::npos) << shown;
        EXPECT_EQ(r.status, c.status) << r.err;
    }
}

}  // namespace
