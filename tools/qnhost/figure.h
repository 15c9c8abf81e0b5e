#pragma once
// A figure as data (panels of curves) and its drawing by gnuplot. The data and the script go
// to a private temporary folder; gnuplot runs as a child process with an argument vector and
// draws into that folder, and the image is then moved beside the output and renamed onto it,
// so the user's path never reaches gnuplot and no half-written image is ever left behind.

#include <string>
#include <vector>

namespace qnhost {

struct Curve {
    std::string title;  // legend text; empty leaves the curve out of the legend
    std::vector<double> x, y;
    enum class Style { Lines, Steps, Points, Impulses } style = Style::Lines;
    double width = 1.5;
    std::string color;  // gnuplot colour ("#808080"); empty picks the next of the palette
};

struct Panel {
    std::string title;
    std::string xLabel, yLabel;
    std::vector<Curve> curves;
    bool logX = false;
    // Axis ranges; min == max leaves the axis to gnuplot.
    double xMin = 0.0, xMax = 0.0;
    double yMin = 0.0, yMax = 0.0;
    enum class Legend { Inside, Outside, None } legend = Legend::Inside;
};

struct Figure {
    std::string title;
    std::string subtitle;  // a smaller line under the title, wrapped to the figure's width
    std::vector<Panel> panels;
    int columns = 1;  // panels are laid out row by row
    int panelWidth = 900;
    int panelHeight = 420;
};

enum class ImageFormat { Png, Svg };

// The format a path's extension names (".png", ".svg", any case); false for anything else.
bool imageFormatFromPath(const std::string& path, ImageFormat* format);

struct FigureResult {
    enum class Status { Ok, PlotterMissing, PlotterFailed, OutputUnwritable } status = Status::Ok;
    std::string message;  // what went wrong, in the user's words
    bool ok() const { return status == Status::Ok; }
};

// Draws the figure into path (format from its extension, which must be valid). The file
// appears complete or not at all.
FigureResult drawFigure(const Figure& figure, const std::string& path);

// The same, but fails before any work when the folder of path cannot take a new file.
FigureResult checkOutputWritable(const std::string& path);

// ---- What drawing by a child program (gnuplot here, Graphviz's dot for patches) takes

// A private folder under TMPDIR (stem-XXXXXX) for the program's files; removed on
// destruction, and by a signal that ends the process before then.
class TempFolder {
public:
    explicit TempFolder(const std::string& stem = "qnhost-plot");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    bool ok() const { return !path_.empty(); }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
    int slot_ = -1;
};

// Runs args[0] from the PATH with an argument vector, no shell: standard input from in (-1:
// /dev/null), standard output to out (-1: into log), standard error into log. A signal that
// ends qnhost while it runs ends it too. 0 with its wait status, or the errno of a start
// that failed (ENOENT: not installed).
int runDrawingProgram(const std::vector<std::string>& args, int in, int out, const std::string& log, int* status);

// The first lines a child wrote into its log, for a message.
std::string firstLines(const std::string& path, int count);

}  // namespace qnhost
