// Every error a user can act on: its message, its exit status, and no output file left.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "support.h"

namespace {

using namespace qnhosttest;

// One failing command line and what it must give. Rows are filled by position, so the order of the
// fields matters. The label also becomes the test's name, so it must be unique in the suite and
// hold only letters, digits and underscores.
struct ErrorRow {
    const char* label;
    std::vector<std::string> args;  // {IN}, {OUT}, {DIR}, ... stand for the files SetUp makes
    int status;
    std::vector<std::string> message;  // parts the message must hold
};
// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it a
// failing row would show as raw bytes.
void PrintTo(const ErrorRow& row, std::ostream* os) {
    *os << row.label;
}


class Errors : public Scratch, public testing::WithParamInterface<ErrorRow> {
protected:
    void SetUp() override {
        Scratch::SetUp();
        writeWav(path("in.wav"), {sine(2000)}, 48000);
        writeWav(path("in44.wav"), {sine(2000)}, 44100);
        writeWav(path("stereo.wav"), {sine(2000), sine(2000)}, 48000);
        std::ofstream(path("text.txt")) << "not audio\n";
        std::ofstream(path("bad_time.txt")) << "soon Cutoff=0.5\n";
        std::ofstream(path("bad_line.txt")) << "0.1 Cutoff=0.2\n0.2\n";
        std::ofstream(path("bad_pin.txt")) << "0.1 Cutof=0.2\n";
        std::ofstream(path("far.txt")) << "1e300 Cutoff=0.2\n";
        // A generation-3 library without the registration text beside it.
        std::filesystem::create_directory(path("lonely"));
        std::filesystem::copy_file(QN_WAVESHAPER_PATH, path("lonely/MoxWaveshaper.so"));
        // Beside it a text that is not XML (its end tag lost), and one past the size any
        // registration text has.
        const std::string shipped = std::string(QN_WAVESHAPER_PATH);
        const std::string text = slurp(shipped.substr(0, shipped.size() - 3) + ".xml");
        for (const char* folder : {"unclosed", "huge"}) {
            std::filesystem::create_directory(path(folder));
            std::filesystem::copy_file(QN_WAVESHAPER_PATH, path(folder + std::string("/MoxWaveshaper.so")));
        }
        std::ofstream(path("unclosed/MoxWaveshaper.xml")) << text.substr(0, text.rfind("</PluginList>"));
        std::ofstream(path("huge/MoxWaveshaper.xml")) << text << "<!--" << std::string(1 << 20, ' ') << "-->\n";
        // A 32-bit ELF shared library header, and a Windows one.
        unsigned char elf32[64] = {0x7f, 'E', 'L', 'F', 1, 1, 1};
        elf32[16] = 3;  // ET_DYN
        elf32[18] = 3;  // EM_386
        std::ofstream(path("plugin32.so"), std::ios::binary).write(reinterpret_cast<char*>(elf32), sizeof elf32);
        std::ofstream(path("plugin.dll"), std::ios::binary) << "MZ" << std::string(126, '\0');
    }
    std::vector<std::string> expand(std::vector<std::string> args) const {
        const std::pair<const char*, std::string> names[] = {
            {"{IN44}", path("in44.wav")},     {"{IN}", path("in.wav")},           {"{STEREO}", path("stereo.wav")},
            {"{OUT}", path("out.wav")},       {"{FAKE32}", path("plugin32.so")}, {"{FAKEDLL}", path("plugin.dll")},
            {"{TEXT}", path("text.txt")},     {"{DIR}", dir_},                    {"{BADTIME}", path("bad_time.txt")},
            {"{BADLINE}", path("bad_line.txt")}, {"{BADPIN}", path("bad_pin.txt")},
            {"{FAR}", path("far.txt")},       {"{LONELY}", path("lonely/MoxWaveshaper.so")},
            {"{UNCLOSED}", path("unclosed/MoxWaveshaper.so")}, {"{HUGE}", path("huge/MoxWaveshaper.so")}};
        for (std::string& a : args)
            for (const auto& [name, value] : names) {
                const std::string token = name;
                for (size_t at = 0; (at = a.find(token, at)) != std::string::npos; at += value.size())
                    a.replace(at, token.size(), value);
            }
        return args;
    }
};

TEST_P(Errors, NameTheProblemExitWithTheirStatusAndLeaveNoOutput) {
    const ErrorRow& row = GetParam();
    // Taken after SetUp and before the run, so the input files are in both listings and only what
    // the run adds or removes shows.
    const std::vector<std::string> before = files();
    const Result r = run(expand(row.args));
    EXPECT_EQ(r.status, row.status) << r.err;
    // Each part is looked for by itself in the error stream, so their order and the words between
    // them are free.
    for (const std::string& part : row.message) EXPECT_NE(r.err.find(part), std::string::npos) << r.err;
    // The C++ runtime prints this word when an exception goes uncaught; an error has to be
    // reported, not escape.
    EXPECT_EQ(r.err.find("terminate"), std::string::npos) << r.err;
    EXPECT_EQ(files(), before) << "an output or temporary file was left behind";
}

// The ladder filter serves most rows, the trig shaper has choices to name by label, and the stereo
// balance takes two inputs and a choice by number.
const std::string L = QN_LADDER_FILTER_PATH, T = QN_TRIG_SHAPER_PATH, B = QN_STEREO_BALANCE_PATH;

INSTANTIATE_TEST_SUITE_P(
    User, Errors,
    testing::Values(
        ErrorRow{"not_a_plugin", {"render", "{IN}", "-i", "{IN}", "-o", "{OUT}"}, 3, {"in.wav", "is not a plug-in"}},
        ErrorRow{"text_as_plugin", {"info", "{TEXT}"}, 3, {"text.txt", "not a plug-in"}},
        ErrorRow{"folder_as_plugin", {"info", "{DIR}"}, 3, {"is a folder"}},
        ErrorRow{"missing_plugin", {"info", "{DIR}/none.so"}, 3, {"none.so", "no such file"}},
        ErrorRow{"wrong_architecture", {"render", "{FAKE32}", "-i", "{IN}", "-o", "{OUT}"}, 3, {"plugin32.so", "x86 (32-bit)"}},
        ErrorRow{"windows_library", {"info", "{FAKEDLL}"}, 3,
                 {"plugin.dll", "Windows", "Windows stage", "the scenario table", "under Wine"}},
        ErrorRow{"unknown_pin_name", {"render", L, "-i", "{IN}", "-o", "{OUT}", "--set", "Cutof=0.5"}, 4,
                 {"no pin \"Cutof\"", "1 \"Cutoff\"", "2 \"Resonance\""}},
        ErrorRow{"unknown_pin_number", {"render", L, "-i", "{IN}", "-o", "{OUT}", "--set", "7=0.5"}, 4,
                 {"no pin \"7\"", "0 \"Signal In\""}},
        ErrorRow{"output_pin_set", {"render", L, "-i", "{IN}", "-o", "{OUT}", "--set", "Signal Out=0.5"}, 4,
                 {"is an output"}},
        ErrorRow{"unknown_label", {"render", T, "-i", "{IN}", "-o", "{OUT}", "--set", "Curve=Tanh x6"}, 5,
                 {"no choice \"Tanh x6\"", "3 \"Tanh x5\"", "12 \"0.65 input + slow sine\""}},
        ErrorRow{"choice_number_out_of_range", {"render", B, "-i", "{STEREO}", "-o", "{OUT}", "--set", "Balance Mode=4"}, 5,
                 {"no choice \"4\"", "3 \"Width\""}},
        ErrorRow{"not_a_number", {"render", L, "-i", "{IN}", "-o", "{OUT}", "--set", "Cutoff=half"}, 6,
                 {"\"half\" is not a number", "Cutoff"}},
        ErrorRow{"not_a_number_volts", {"render", L, "-i", "{IN}", "-o", "{OUT}", "--set", "Cutoff=xV"}, 6, {"not a number"}},
        ErrorRow{"value_beyond_float", {"render", L, "-i", "{IN}", "-o", "{OUT}", "--set", "Cutoff=1e39"}, 6,
                 {"out of range", "Cutoff"}},
        ErrorRow{"automation_time_beyond_any_render", {"render", L, "-i", "{IN}", "-o", "{OUT}", "--automate", "{FAR}"}, 2,
                 {"far.txt:1", "beyond any render"}},
        ErrorRow{"shared_library_not_a_plugin", {"info", QN_NOT_A_PLUGIN_PATH}, 3, {"exports neither MP_GetFactory"}},
        ErrorRow{"no_registration_text", {"info", "{LONELY}"}, 3, {"MoxWaveshaper.so", "registration text", ".xml"}},
        ErrorRow{"registration_text_not_xml", {"info", "{UNCLOSED}"}, 3,
                 {"unclosed/MoxWaveshaper.xml", "is not well-formed XML (line "}},
        ErrorRow{"registration_text_too_large", {"info", "{HUGE}"}, 3,
                 {"huge/MoxWaveshaper.xml", "is larger than 1048576 bytes"}},
        ErrorRow{"not_a_number_empty", {"render", L, "-i", "{IN}", "-o", "{OUT}", "--set", "Cutoff="}, 6, {"not a number"}},
        ErrorRow{"sample_rates_differ", {"render", B, "-i", "{IN}", "-i", "{IN44}", "-o", "{OUT}"}, 7,
                 {"different sample rates", "48000", "44100"}},
        ErrorRow{"unreadable_input", {"render", L, "-i", "{DIR}/missing.wav", "-o", "{OUT}"}, 8, {"cannot read", "missing.wav"}},
        ErrorRow{"input_not_audio", {"render", L, "-i", "{TEXT}", "-o", "{OUT}"}, 8, {"cannot read", "text.txt"}},
        ErrorRow{"unreadable_automation", {"render", L, "-i", "{IN}", "-o", "{OUT}", "--automate", "{DIR}/none.txt"}, 8,
                 {"automation file", "none.txt"}},
        ErrorRow{"unwritable_output", {"render", L, "-i", "{IN}", "-o", "{DIR}/no/such/folder/out.wav"}, 9,
                 {"cannot write", "there is no folder", "out.wav"}},
        ErrorRow{"output_is_a_folder", {"render", L, "-i", "{IN}", "-o", "{DIR}"}, 9, {"cannot write", "folder"}},
        ErrorRow{"unknown_extension", {"render", L, "-i", "{IN}", "-o", "{DIR}/out.xyz"}, 2,
                 {"out.xyz", ".wav", "out.xyz from its extension; use one of .wav",
                  ".ogg (Vorbis), or - for WAV on standard output\n"}},
        // patch checks its output as render does, before it reads the patch.
        ErrorRow{"patch_unknown_extension", {"patch", "{TEXT}", "-o", "{DIR}/out.xyz"}, 2,
                 {"cannot tell the audio format of", "out.xyz from its extension; use one of .wav", ".ogg (Vorbis)\n"}},
        ErrorRow{"patch_unwritable_output", {"patch", "{TEXT}", "-o", "{DIR}/no/such/folder/out.wav"}, 9,
                 {"cannot write", "there is no folder", "out.wav"}},
        ErrorRow{"patch_output_is_a_folder", {"patch", "{TEXT}", "-o", "{DIR}"}, 9, {"cannot write", "folder"}},
        ErrorRow{"bad_format", {"render", L, "-i", "{IN}", "-o", "{OUT}", "--format", "pcm12"}, 2, {"pcm12"}},
        ErrorRow{"assignment_without_value", {"render", L, "-i", "{IN}", "-o", "{OUT}", "--set", "Cutoff"}, 2, {"PIN=VALUE"}},
        ErrorRow{"automation_time_not_a_number", {"render", L, "-i", "{IN}", "-o", "{OUT}", "--automate", "{BADTIME}"}, 6,
                 {"bad_time.txt:1", "\"soon\""}},
        ErrorRow{"automation_line_malformed", {"render", L, "-i", "{IN}", "-o", "{OUT}", "--automate", "{BADLINE}"}, 2,
                 {"bad_line.txt:2"}},
        ErrorRow{"automation_unknown_pin", {"render", L, "-i", "{IN}", "-o", "{OUT}", "--automate", "{BADPIN}"}, 4,
                 {"bad_pin.txt:1", "no pin \"Cutof\""}},
        ErrorRow{"map_bad_channel", {"render", L, "-i", "{IN}", "-o", "{OUT}", "--map", "Signal In={IN}:2"}, 2,
                 {"CHANNEL counts from 1 to 1"}},
        ErrorRow{"streamed_pin_set",
                 {"render", L, "-i", "{IN}", "-o", "{OUT}", "--map", "Cutoff={IN}:1", "--set", "Cutoff=0.2"}, 2,
                 {"fed from a file"}},
        ErrorRow{"block_zero", {"render", L, "-i", "{IN}", "-o", "{OUT}", "--block", "0"}, 2, {"--block"}},
        ErrorRow{"tail_nan", {"render", L, "-i", "{IN}", "-o", "{OUT}", "--tail", "nan"}, 2, {"--tail", "not a finite number"}},
        ErrorRow{"timeout_nan", {"validate", "{TEXT}", "--timeout", "nan"}, 2, {"--timeout", "not a finite number"}},
        ErrorRow{"patch_tail_nan", {"patch", "{TEXT}", "-o", "{OUT}", "--tail", "nan"}, 2, {"--tail", "not a finite number"}},
        ErrorRow{"patch_seconds_nan", {"patch", "{TEXT}", "-o", "{OUT}", "--seconds", "-nan"}, 2,
                 {"--seconds", "not a finite number"}},
        ErrorRow{"bench_rate_nan", {"bench", L, "--rate", "nan"}, 2, {"--rate", "not a finite number"}},
        ErrorRow{"bench_seconds_nan", {"bench", L, "--seconds", "-nan"}, 2, {"--seconds", "not a finite number"}},
        ErrorRow{"ramp_on_a_choice", {"render", T, "-i", "{IN}", "-o", "{OUT}", "--at", "0.01..0.02 Curve=1..2"}, 2,
                 {"--at:1", "pin 3 \"Curve\" is not an audio pin and cannot ramp"}},
        ErrorRow{"change_inside_a_ramp",
                 {"render", L, "-i", "{IN}", "-o", "{OUT}", "--at", "0.01..0.03 Cutoff=0.1..0.9", "--at", "0.02 Cutoff=0.5"}, 2,
                 {"pin 1 \"Cutoff\" changes at sample 960, inside its ramp over samples 480..1440"}},
        ErrorRow{"ramp_without_two_values", {"render", L, "-i", "{IN}", "-o", "{OUT}", "--at", "0.01..0.02 Cutoff=0.5"}, 2,
                 {"needs two values, VALUE..VALUE"}},
        ErrorRow{"ramp_backwards", {"render", L, "-i", "{IN}", "-o", "{OUT}", "--at", "0.02..0.01 Cutoff=0.1..0.5"}, 2,
                 {"ends before it starts"}},
        ErrorRow{"time_in_an_unknown_unit", {"render", L, "-i", "{IN}", "-o", "{OUT}", "--at", "10us Cutoff=0.5"}, 6,
                 {"\"10us\" is not a time", "500ms", "24000smp"}},
        ErrorRow{"part_of_a_sample", {"render", L, "-i", "{IN}", "-o", "{OUT}", "--at", "1.5smp Cutoff=0.5"}, 6,
                 {"\"1.5smp\" is not a time"}},
        ErrorRow{"gain_not_a_number", {"render", L, "-i", "{IN}", "-o", "{OUT}", "--gain", "nan"}, 2, {"--gain"}},
        ErrorRow{"per_channel_and_map",
                 {"render", L, "-i", "{STEREO}", "-o", "{OUT}", "--per-channel", "--map", "Signal In={STEREO}:1"}, 2,
                 {"--map and --per-channel", "give one of them"}},
        ErrorRow{"missing_output_option", {"render", L, "-i", "{IN}"}, 2, {"--output"}},
        ErrorRow{"unknown_command", {"play", L}, 2, {"play"}}),
    [](const testing::TestParamInfo<ErrorRow>& i) { return std::string(i.param.label); });

// An output that exists already is only replaced once the new one is complete.
TEST_F(Scratch, AFailedRenderLeavesAnExistingOutputAlone) {
    writeWav(path("in.wav"), {sine(100)});
    // Ten samples against the input's hundred, so the length read back tells the old file from a
    // new one.
    writeWav(path("out.wav"), {sine(10)});
    // "none" is not a choice of Curve, so the run fails with the same status as the unknown_label
    // row.
    const Result r = run({"render", QN_TRIG_SHAPER_PATH, "-i", path("in.wav"), "-o", path("out.wav"), "--set", "Curve=none"});
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(readWav(path("out.wav")).channels.at(0).size(), 10u);
}

TEST_F(Scratch, HelpShowsAnExampleForEveryCommandAndTheExitStatuses) {
    for (const char* command : {"list", "info", "render", "bench"}) {
        const Result r = run({command, "--help"});
        EXPECT_EQ(r.status, 0) << command;
        EXPECT_NE(r.out.find("Example"), std::string::npos) << command << ":\n" << r.out;
        EXPECT_NE(r.out.find(std::string("qnhost ") + command), std::string::npos) << command << ":\n" << r.out;
    }
    const Result r = run({"--help"});
    EXPECT_EQ(r.status, 0);
    for (const char* status : {"3  not a plug-in", "4  no pin", "5  no choice", "6  a value that is not a number",
                               "7  input files of different sample rates", "8  an input", "9  an output",
                               "12  an input file ends before its header says"})
        EXPECT_NE(r.out.find(status), std::string::npos) << status;
}

// The README's table of exit statuses is the one --help prints from the list in the program:
// every status, in order, meaning the same (the README may mark names as code).
TEST_F(Scratch, TheReadmeListsTheExitStatusesHelpPrints) {
    const auto rows = [](const std::string& text, const std::string& start, const std::string& format) {
        std::vector<std::pair<int, std::string>> out;
        std::istringstream lines(text.substr(text.find(start) + start.size()));
        std::string line;
        while (std::getline(lines, line)) {
            int status = -1, used = 0;
            if (std::sscanf(line.c_str(), format.c_str(), &status, &used) < 1 || used == 0) {
                if (out.empty()) continue;  // the table's header and rule
                break;
            }
            std::string meaning = line.substr(size_t(used));
            if (!meaning.empty() && meaning.back() == '|') meaning.erase(meaning.size() - 1);
            meaning.erase(std::remove(meaning.begin(), meaning.end(), '`'), meaning.end());
            while (!meaning.empty() && meaning.back() == ' ') meaning.pop_back();
            out.push_back({status, meaning});
        }
        return out;
    };
    const Result help = run({"--help"});
    ASSERT_EQ(help.status, 0);
    const auto printed = rows(help.out, "Exit statuses:\n", " %d  %n");
    const auto readme = rows(slurp(QN_README_PATH), "| exit status | meaning |", "| %d | %n");
    ASSERT_FALSE(printed.empty()) << help.out;
    for (size_t i = 0; i < printed.size(); ++i) EXPECT_EQ(printed[i].first, int(i)) << "status " << i << " missing";
    EXPECT_EQ(readme, printed);
}

}  // namespace
