#include "figure.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "output_file.h"
#include "text.h"

extern char** environ;

namespace qnhost {
namespace {

namespace fs = std::filesystem;

// Curves without a colour take these by their position in the panel; the eleventh starts again at
// the first.
const char* const kPalette[] = {"#1f77b4", "#d62728", "#2ca02c", "#ff7f0e", "#9467bd",
                                "#8c564b", "#e377c2", "#17becf", "#bcbd22", "#7f7f7f"};

// A gnuplot single-quoted string: only the quote itself needs doubling. Line breaks would
// end the command, so they become spaces.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "''";
        else if (c == '\n' || c == '\r')
            out += ' ';
        else
            out += c;
    }
    return out + "'";
}

// Lines as one gnuplot string expression. Each line is single-quoted, where gnuplot
// substitutes nothing (a double-quoted string would run `backquoted` commands from a
// plug-in's name), joined by "\n" strings that hold nothing else.
std::string quotedLines(const std::string& text) {
    // Lines A and B become 'A' . "\n" . 'B'. An empty line becomes an empty quoted string, so the
    // result is a complete expression for any text.
    std::string out;
    size_t start = 0;
    while (true) {
        const size_t end = text.find('\n', start);
        out +=
            quoted(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        out += " . \"\\n\" . ";
        start = end + 1;
    }
    return out;
}

// Breaks text at spaces into lines of at most width characters.
std::string wrapped(const std::string& text, size_t width) {
    // A word is held back until its end shows whether it still fits. With width 9, "one two three"
    // gives "one two" and "three", since 7 + 1 + 5 is over 9. Sizes are in bytes, and a word
    // longer than width stays whole on a line of its own.
    std::string out, line, word;
    auto flush = [&] {
        if (line.empty()) return;
        out += (out.empty() ? "" : "\n") + line;
        line.clear();
    };
    // Runs one past the end so that the last word is handled like one followed by a space.
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == ' ') {
            if (!line.empty() && line.size() + 1 + word.size() > width) flush();
            if (!word.empty()) line += (line.empty() ? "" : " ") + word;
            word.clear();
        } else {
            word += text[i];
        }
    }
    flush();
    return out;
}

bool writeCurveData(const Curve& curve, const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    const size_t n = std::min(curve.x.size(), curve.y.size());
    // A bad point still gets a row, because gnuplot breaks a line at NaN; leaving the row out
    // would join its neighbours across the gap.
    for (size_t i = 0; i < n; ++i) {
        // gnuplot skips non-finite values as missing points.
        if (std::isfinite(curve.y[i]) && std::isfinite(curve.x[i]))
            std::fprintf(f, "%.9g %.9g\n", curve.x[i], curve.y[i]);
        else
            std::fprintf(f, "%.9g NaN\n", curve.x[i]);
    }
    // Buffered data may be written only here, so a full disk can show this late.
    return std::fclose(f) == 0;
}

// Gives the words that follow "with" in a plot command. The switch has no default, so a compiler
// can warn about a style that is not handled.
const char* styleName(Curve::Style style) {
    switch (style) {
        case Curve::Style::Steps:
            return "steps";
        case Curve::Style::Points:
            return "points pt 7 ps 0.4";
        case Curve::Style::Impulses:
            return "impulses";
        case Curve::Style::Lines:
            break;
    }
    return "lines";
}

std::string range(double lo, double hi) {
    // The negated test also catches NaN, so undefined, equal and reversed limits all lead to
    // automatic scaling.
    if (!(lo < hi)) return "[*:*]";
    std::ostringstream s;
    s.precision(9);
    s << '[' << lo << ':' << hi << ']';
    return s.str();
}

// The script, and one data file per curve written beside it. False when a file failed.
bool writeScript(const Figure& figure, ImageFormat format, const TempFolder& temp,
                 const std::string& image, std::string* script) {
    const int columns = std::max(1, figure.columns);
    const int panels = std::max<int>(1, static_cast<int>(figure.panels.size()));
    // Rounds up: five panels in two columns give (5 + 2 - 1) / 2 = 3 rows.
    const int rows = (panels + columns - 1) / columns;
    const int width = columns * figure.panelWidth;
    std::string title = figure.title;
    int titleSpace = figure.title.empty() ? 0 : 40;
    if (!figure.subtitle.empty()) {
        // Allows 8 pixels per character, so a figure 1200 pixels wide wraps its subtitle at 150.
        const std::string lines = wrapped(figure.subtitle, static_cast<size_t>(width / 8));
        title += "\n" + lines;
        // A title with a two-line subtitle reserves 40 + 20 * 2 = 80 pixels, added to the height
        // so that the panels do not give up room for the text.
        titleSpace += 20 * (1 + static_cast<int>(std::count(lines.begin(), lines.end(), '\n')));
    }
    const int height = rows * figure.panelHeight + titleSpace;

    std::ostringstream s;
    // noenhanced keeps gnuplot from reading _ and ^ in names as subscripts and superscripts.
    if (format == ImageFormat::Png)
        s << "set terminal pngcairo noenhanced size " << width << ',' << height
          << " font 'sans,10' background '#ffffff'\n";
    else
        s << "set terminal svg noenhanced size " << width << ',' << height
          << " font 'sans,10' background '#ffffff'\n";
    s << "set output " << quoted(image) << '\n';
    s << "set encoding utf8\n";
    s << "set grid lc rgb '#d8d8d8'\n";
    s << "set border lc rgb '#404040'\n";
    s << "set multiplot layout " << rows << ',' << columns;
    if (!title.empty()) s << " title " << quotedLines(title) << " font 'sans,13'";
    s << '\n';

    for (size_t p = 0; p < figure.panels.size(); ++p) {
        const Panel& panel = figure.panels[p];
        // gnuplot carries settings over from one plot to the next, so each panel sets or unsets
        // whatever it could inherit, including the log scale and the key.
        s << "set title " << quoted(panel.title) << '\n';
        s << "set xlabel " << quoted(panel.xLabel) << '\n';
        s << "set ylabel " << quoted(panel.yLabel) << '\n';
        s << (panel.logX ? "set logscale x\n" : "unset logscale x\n");
        s << "set xrange " << range(panel.xMin, panel.xMax) << '\n';
        s << "set yrange " << range(panel.yMin, panel.yMax) << '\n';
        switch (panel.legend) {
            case Panel::Legend::Inside:
                s << "set key inside top left opaque box lc rgb '#c0c0c0'\n";
                break;
            case Panel::Legend::Outside:
                s << "set key outside right top\n";
                break;
            case Panel::Legend::None:
                s << "unset key\n";
                break;
        }
        if (panel.curves.empty()) {
            // An empty panel keeps its place in the grid.
            s << "set multiplot next\n";
            continue;
        }
        s << "plot ";
        for (size_t c = 0; c < panel.curves.size(); ++c) {
            const Curve& curve = panel.curves[c];
            const std::string data =
                temp.file("p" + std::to_string(p) + "c" + std::to_string(c) + ".dat");
            if (!writeCurveData(curve, data)) return false;
            const std::string color = curve.color.empty()
                                          ? kPalette[c % (sizeof kPalette / sizeof kPalette[0])]
                                          : curve.color;
            if (c) s << ", \\\n     ";
            // Without notitle gnuplot would put the data file's name in the legend.
            s << quoted(data) << " using 1:2 with " << styleName(curve.style) << " lw "
              << curve.width << " lc rgb " << quoted(color) << ' '
              << (curve.title.empty() ? std::string("notitle") : "title " + quoted(curve.title));
        }
        s << '\n';
    }
    // Multiplot has to end before the output can change; the bare set output then closes the image
    // file.
    s << "unset multiplot\nset output\n";

    *script = temp.file("figure.gp");
    std::ofstream out(*script);
    out << s.str();
    out.close();
    return static_cast<bool>(out);
}

// Runs gnuplot on the script, its messages into log. Status as FigureResult.
FigureResult runGnuplot(const std::string& script, const std::string& log) {
    FigureResult result;
    int status = 0;
    const int spawned = runDrawingProgram({"gnuplot", script}, -1, -1, log, &status);
    if (spawned != 0) {
        result.status = FigureResult::Status::PlotterMissing;
        result.message =
            spawned == ENOENT
                ? "gnuplot is not installed; install it with: apt-get install gnuplot-nox"
                : std::string("cannot start gnuplot: ") + std::strerror(spawned);
        return result;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        result.status = FigureResult::Status::PlotterFailed;
        const std::string said = firstLines(log, 4);
        result.message = "gnuplot could not draw the figure" + (said.empty() ? "" : ": " + said);
    }
    return result;
}

// Copies from into a fresh temporary file beside to and renames it onto to.
FigureResult placeBeside(const std::string& from, const std::string& to) {
    FigureResult result;
    std::ifstream in(from, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    try {
        if (!in.good() && !in.eof()) throw OutputError("cannot write " + to + ": gnuplot's image cannot be read");
        if (bytes.empty()) throw OutputError("cannot write " + to + ": gnuplot drew an empty image");
        writeWholeFile(to, bytes);
    } catch (const OutputError& e) {
        result.status = FigureResult::Status::OutputUnwritable;
        result.message = e.what();
    }
    return result;
}

}  // namespace

TempFolder::TempFolder(const std::string& stem) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + stem + "-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) return;
    try {
        slot_ = registerCleanupFolder(buffer.data());
    } catch (const OutputError&) {
        rmdir(buffer.data());
        return;
    }
    path_ = buffer.data();
}

TempFolder::~TempFolder() {
    if (path_.empty()) return;
    std::error_code ignored;
    fs::remove_all(path_, ignored);
    dropCleanup(slot_);
}

int runDrawingProgram(const std::vector<std::string>& args, int in, int out, const std::string& log, int* status) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in < 0) posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    else posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
    if (out < 0) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    } else {
        posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Signals wait until the child is known to the cleanup (which ends it); the child itself
    // starts with none blocked.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, ending, previous;
    sigemptyset(&none);
    sigemptyset(&ending);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&ending, s);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t byDefault;  // qnhost ignores SIGXFSZ for itself
    sigemptyset(&byDefault);
    sigaddset(&byDefault, SIGXFSZ);
    posix_spawnattr_setsigdefault(&attributes, &byDefault);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pthread_sigmask(SIG_BLOCK, &ending, &previous);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    if (spawned == 0) cleanupChild(pid);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return spawned;
    while (waitpid(pid, status, 0) < 0 && errno == EINTR) {
    }
    cleanupChild(0);
    return 0;
}

// Condenses gnuplot's messages into one line for an error text. Blank lines are left out but still
// use up count, and a file that cannot be opened gives an empty string.
std::string firstLines(const std::string& path, int count) {
    std::ifstream in(path);
    std::string line, text;
    for (int i = 0; i < count && std::getline(in, line); ++i) {
        if (line.empty()) continue;
        text += (text.empty() ? "" : "; ") + line;
    }
    return text;
}

bool imageFormatFromPath(const std::string& path, ImageFormat* format) {
    const std::string extension = qn::host::lower(fs::path(path).extension().string());
    if (extension == ".png") {
        *format = ImageFormat::Png;
        return true;
    }
    if (extension == ".svg") {
        *format = ImageFormat::Svg;
        return true;
    }
    return false;
}

FigureResult checkOutputWritable(const std::string& path) {
    FigureResult result;
    try {
        checkOutputPlace(path);
    } catch (const OutputError& e) {
        result.status = FigureResult::Status::OutputUnwritable;
        result.message = e.what();
    }
    return result;
}

FigureResult drawFigure(const Figure& figure, const std::string& path) {
    ImageFormat format = ImageFormat::Png;
    FigureResult result;
    if (!imageFormatFromPath(path, &format)) {
        result.status = FigureResult::Status::OutputUnwritable;
        result.message = "cannot draw " + path + ": the name must end in .png or .svg";
        return result;
    }
    result = checkOutputWritable(path);
    if (!result.ok()) return result;

    // Lives until the function returns, by which time placeBeside has copied the image; each way
    // out then clears the folder.
    TempFolder temp;
    if (!temp.ok()) {
        result.status = FigureResult::Status::PlotterFailed;
        result.message =
            std::string("cannot make a temporary folder for gnuplot: ") + std::strerror(errno);
        return result;
    }
    const std::string image = temp.file(format == ImageFormat::Png ? "figure.png" : "figure.svg");
    std::string script;
    if (!writeScript(figure, format, temp, image, &script)) {
        result.status = FigureResult::Status::PlotterFailed;
        result.message = "cannot write gnuplot's data to the temporary folder";
        return result;
    }
    result = runGnuplot(script, temp.file("gnuplot.log"));
    if (!result.ok()) return result;
    std::error_code error;
    // A successful exit does not prove that a picture was made, so the image itself is checked.
    if (!fs::exists(image, error) || fs::file_size(image, error) == 0) {
        result.status = FigureResult::Status::PlotterFailed;
        const std::string said = firstLines(temp.file("gnuplot.log"), 4);
        result.message = "gnuplot drew nothing" + (said.empty() ? "" : ": " + said);
        return result;
    }
    return placeBeside(image, path);
}

}  // namespace qnhost
