// qnhost plot, run as a program: a picture for each of the nine plug-ins, and the errors a
// user can act on, each with its message and exit status and without a file left behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "run_program.h"

namespace fs = std::filesystem;

namespace {

// Gives a test its own temporary folder, so that a listing of it shows exactly what the program
// left there.
class PlotTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no test writes to paths built on
    // an empty folder name.
    void SetUp() override {
        folder_ = makeTempFolder("qnhost-plot-test");
        ASSERT_FALSE(folder_.empty());
    }
    // The overload with an error code does not throw, and its result is dropped: a folder that
    // cannot be removed does not fail the test.
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    // Names come in the order the file system gives them, which is unspecified; a caller that
    // expects more than one name has to sort.
    std::vector<std::string> leftOver() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder_))
            names.push_back(e.path().filename().string());
        return names;
    }
    std::string folder_;
};

// Returns at most n bytes. The string is cut to what was really read, so a short file gives a
// short string and a file that cannot be opened an empty one. Binary mode keeps line-end bytes as
// they are.
std::string head(const std::string& path, size_t n) {
    std::ifstream in(path, std::ios::binary);
    std::string s(n, '\0');
    in.read(s.data(), static_cast<std::streamsize>(n));
    s.resize(static_cast<size_t>(in.gcount()));
    return s;
}

struct PictureCase {
    const char* module;
    const char* plugin;
    std::vector<std::string> options;
};

// Fourteen cases with two extensions make 28 runs of the program. The first ten rows use the
// default picture; the last four add options that choose modes or fix a pin.
TEST_F(PlotTest, EveryPlugInGivesAPngAndAnSvg) {
    const std::vector<PictureCase> cases = {
        {"waveshaper", QN_WAVESHAPER_PATH, {}},
        {"step sequencer", QN_STEPPER_PATH, {}},
        {"ladder filter", QN_LADDER_FILTER_PATH, {}},
        {"trig shaper", QN_TRIG_SHAPER_PATH, {}},
        {"product shaper", QN_PRODUCT_SHAPER_PATH, {}},
        {"peak follower", QN_PEAK_FOLLOWER_PATH, {}},
        {"stereo balance", QN_STEREO_BALANCE_PATH, {}},
        {"pitch shifter", QN_PITCH_SHIFTER_PATH, {}},
        {"quantizer", QN_QUANTIZER_PATH, {}},
        {"a plug-in without a picture of its own", QN_OTHER_PLUGIN_PATH, {}},
        {"trig shaper, chosen modes by label and number",
         QN_TRIG_SHAPER_PATH,
         {"--modes", "Tanh x5, 1"}},
        {"product shaper, one curve set", QN_PRODUCT_SHAPER_PATH, {"--set", "Curve=tanh rational"}},
        {"waveshaper, shapes in volts", QN_WAVESHAPER_PATH, {"--modes", "0V,9V"}},
        {"ladder filter, one resonance", QN_LADDER_FILTER_PATH, {"--set", "Resonance=9V"}},
    };
    for (const PictureCase& c : cases) {
        for (const char* extension : {".png", ".svg"}) {
            SCOPED_TRACE(std::string(c.module) + " " + extension);
            const std::string out = folder_ + "/picture" + extension;
            std::vector<std::string> argv = {QNHOST_PATH, "plot", c.plugin, "-o", out};
            argv.insert(argv.end(), c.options.begin(), c.options.end());
            const ProgramRun run = runProgram(argv);
            EXPECT_EQ(run.status, 0) << run.err;
            // Fatal because file_size below throws when the file does not exist.
            ASSERT_TRUE(fs::exists(out)) << run.err;
            EXPECT_GT(fs::file_size(out), 2000u);
            // A PNG file begins with a fixed signature of eight bytes. In an SVG file an XML
            // declaration or comment may come before the root tag, so the tag is searched for near
            // the start.
            if (std::string(extension) == ".png")
                EXPECT_EQ(head(out, 8), std::string("\x89PNG\r\n\x1a\n", 8));
            else
                EXPECT_NE(head(out, 400).find("<svg"), std::string::npos);
            // Nothing but the picture: no temporary file beside it.
            EXPECT_EQ(leftOver(), std::vector<std::string>{fs::path(out).filename().string()});
            // The next case with this extension writes to the same name. Left in place, this
            // picture would satisfy the checks for a run that wrote nothing.
            fs::remove(out);
        }
    }
}

// The environment has a default, so a row names it only when its error depends on it.
struct ErrorCase {
    const char* what;
    std::vector<std::string> args;  // after "qnhost plot"; FOLDER stands for the test's folder
    int status;
    const char* message;  // a part of what qnhost says on standard error
    std::vector<std::string> environment = {};
};

TEST_F(PlotTest, ErrorsGiveTheirMessageAndStatusAndLeaveNoFile) {
    // Some messages must offer help beyond repeating the argument: the unknown pin Q has to bring
    // up Cutoff, and the unknown label "Tanh x99" has to bring up "Tanh x5", which is not
    // contained in what was typed.
    const std::vector<ErrorCase> cases = {
        {"unknown extension",
         {QN_WAVESHAPER_PATH, "-o", "FOLDER/picture.jpg"},
         2,
         "must end in .png or .svg"},
        {"no extension",
         {QN_WAVESHAPER_PATH, "-o", "FOLDER/picture"},
         2,
         "must end in .png or .svg"},
        {"output folder missing",
         {QN_WAVESHAPER_PATH, "-o", "FOLDER/no/such/folder/picture.png"},
         9,
         "does not exist"},
        {"output is a folder",
         {QN_WAVESHAPER_PATH, "-o", "FOLDER/is-a-folder.png"},
         9,
         "it is a folder"},
        {"missing plug-in",
         {"FOLDER/NoSuchPlugin.so", "-o", "FOLDER/picture.png"},
         3,
         "NoSuchPlugin.so"},
        {"not a plug-in",
         {"FOLDER/not-a-plugin.so", "-o", "FOLDER/picture.png"},
         3,
         "not-a-plugin.so"},
        {"unknown pin",
         {QN_LADDER_FILTER_PATH, "-o", "FOLDER/picture.png", "--set", "Q=1"},
         4,
         "Cutoff"},
        {"value not a number",
         {QN_LADDER_FILTER_PATH, "-o", "FOLDER/picture.png", "--set", "Cutoff=high"},
         6,
         "high"},
        {"unknown mode label",
         {QN_TRIG_SHAPER_PATH, "-o", "FOLDER/picture.png", "--modes", "Tanh x99"},
         5,
         "Tanh x5"},
        {"modes and a set of the same pin",
         {QN_TRIG_SHAPER_PATH, "-o", "FOLDER/picture.png", "--modes", "1,2", "--set", "Curve=3"},
         2,
         "give one of them"},
        {"modes for a picture without curves",
         {QN_STEPPER_PATH, "-o", "FOLDER/picture.png", "--modes", "1"},
         2,
         "leave out --modes"},
        {"gnuplot missing",
         {QN_WAVESHAPER_PATH, "-o", "FOLDER/picture.png"},
         10,
         "gnuplot-nox",
         {"PATH=/nonexistent"}},
    };
    // The folder's name ends in .png so that the extension is accepted and the run gets as far as
    // finding a folder there. The text file exists, so its row fails on content and not on
    // absence.
    fs::create_directory(folder_ + "/is-a-folder.png");
    { std::ofstream(folder_ + "/not-a-plugin.so") << "not a library\n"; }
    // Taken after the two prepared entries are made, so they do not count as left behind.
    const std::vector<std::string> before = leftOver();
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> argv = {QNHOST_PATH, "plot"};
        for (std::string a : c.args) {
            // Replaces the six letters of FOLDER, and only at the start of an argument:
            // "FOLDER/picture.jpg" becomes the test's folder followed by "/picture.jpg". The loop
            // works on a copy, so the table stays as it is.
            if (a.rfind("FOLDER", 0) == 0) a = folder_ + a.substr(6);
            argv.push_back(a);
        }
        const ProgramRun run = runProgram(argv, c.environment);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        auto now = leftOver();
        // Both listings are sorted because directory order may change between two readings.
        // Comparing them whole shows a file that was removed as well as one that was added.
        std::sort(now.begin(), now.end());
        auto expected = before;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(now, expected);
    }
}

}  // namespace

namespace {

// The settings a picture changes from the module's defaults, its own and the user's: in the
// caption, and in the line that says the picture was written.
struct CaptionCase {
    const char* what;
    const char* plugin;
    std::vector<std::string> options;
    std::vector<std::string> said;     // in both
    std::vector<std::string> unsaid;   // in neither
};

TEST_F(PlotTest, TheCaptionStatesEverySettingNotAtItsDefault) {
    const std::vector<CaptionCase> cases = {
        {"the pitch shifter switched on for the picture", QN_PITCH_SHIFTER_PATH, {},
         {"Active = ON", "System = A", "Pitch Shift = 7 V"}, {}},
        {"the user's own settings win", QN_PITCH_SHIFTER_PATH, {"--set", "Active=OFF", "--set", "System=B"},
         {"System = B", "Pitch Shift = 7 V"}, {"Active", "System = A"}},
        {"a picture at the defaults", QN_WAVESHAPER_PATH, {}, {}, {"not at their defaults", " = "}},
    };
    for (const CaptionCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = folder_ + "/picture.svg";
        std::vector<std::string> argv = {QNHOST_PATH, "plot", c.plugin, "-o", out};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        const ProgramRun run = runProgram(argv);
        ASSERT_EQ(run.status, 0) << run.err;
        // The title is the picture's first text; the caption, where there is one, the next.
        const std::string svg = head(out, size_t(fs::file_size(out)));
        const auto text = [&](size_t from) {
            const size_t open = svg.find("<text>", from);
            if (open == std::string::npos) return std::string();
            return svg.substr(open + 6, svg.find("</text>", open) - open - 6);
        };
        const size_t title = svg.find("<text>");
        ASSERT_NE(title, std::string::npos);
        ASSERT_NE(text(title).find(": "), std::string::npos) << text(title);
        const std::string caption = text(title + 1);
        const std::string line = run.err.substr(0, run.err.find('\n'));
        for (const std::string& s : c.said) {
            EXPECT_NE(caption.find(s), std::string::npos) << s << " in " << caption;
            EXPECT_NE(line.find(s), std::string::npos) << s << " in " << line;
        }
        for (const std::string& s : c.unsaid) EXPECT_EQ(line.find(s), std::string::npos) << s << " in " << line;
        fs::remove(out);
    }
}

}  // namespace
