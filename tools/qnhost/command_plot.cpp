// qnhost plot PLUGIN -o FILE.png|.svg: the picture a user wants of a plug-in.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "console.h"
#include "output_file.h"
#include "figure.h"
#include "plot.h"
#include "session.h"

namespace qnhost {

using session::Error;
using session::Status;

// Turns a loaded plug-in into a picture file: the output path is checked, buildPlot makes a figure
// from the plug-in and the options, and drawFigure writes it. The plot subcommand at the end feeds
// this path, turning its --set and --modes texts into pin values and curve values first. Failures
// travel as session::Error with a status that tells a bad argument from an unwritable output, a
// missing plotter or an internal failure. Both checks here come before any rendering, so a bad
// path costs no time.
void checkPlotPath(const std::string& path) {
    ImageFormat format;
    if (!imageFormatFromPath(path, &format))
        throw Error(Status::Usage, "cannot draw " + path + ": the name must end in .png or .svg");
    const FigureResult writable = checkOutputWritable(path);
    if (!writable.ok()) throw Error(Status::Unwritable, writable.message);
}

void drawFigureFile(const Figure& figure, const std::string& path) {
    const FigureResult drawn = drawFigure(figure, path);
    switch (drawn.status) {
        case FigureResult::Status::Ok:
            return;
        case FigureResult::Status::PlotterMissing:
            throw Error(Status::PlotterMissing, drawn.message);
        case FigureResult::Status::OutputUnwritable:
            throw Error(Status::Unwritable, drawn.message);
        case FigureResult::Status::PlotterFailed:
            break;
    }
    throw Error(Status::Internal, drawn.message);
}

std::string plotToFile(AnyPlugin& plugin, const PlotOptions& options, const std::string& path) {
    checkPlotPath(path);
    const Figure figure = buildPlot(plugin, options);
    drawFigureFile(figure, path);
    return figure.subtitle;
}

namespace cli {

void addPlotCommand(CLI::App& app) {
    struct Args {
        std::string plugin;
        std::string output;
        std::vector<std::string> sets;
        std::vector<std::string> modes;
        float sampleRate = 48000.0f;
    };
    auto args = std::make_shared<Args>();
    CLI::App* cmd =
        app.add_subcommand("plot", "Draw the picture of what a plug-in does, through gnuplot");
    cmd->add_option("PLUGIN", args->plugin, "The plug-in file")->required();
    cmd->add_option("-o,--output", args->output, "The picture: FILE.png or FILE.svg")->required();
    cmd->add_option("--set", args->sets,
                    "PIN=VALUE: a pin's value (as for render); a set pin that "
                    "the picture sweeps is drawn at that value only");
    cmd->add_option("--modes", args->modes,
                    "The curves to draw, comma-separated: items (number or label) of the "
                    "pin the picture sweeps, or its values (sample units, or volts with V)")
        ->delimiter(',');
    cmd->add_option("--rate", args->sampleRate, "Sample rate of the renders, Hz")
        ->capture_default_str();
    cmd->footer(
        "\nWhat is drawn is the picture the plug-in's module record names (its [plot]):\n"
        "  waveshaper, trigonometric and product shaper: transfer curves (every mode, one panel "
        "each,\n"
        "    or the chosen ones); ladder filter: magnitude response at several cutoffs and "
        "resonances;\n"
        "  peak follower: the envelope over tone bursts; quantizer: the steps over a ramp;\n"
        "  any other plug-in (no record, or none with [plot]): input and output waveforms.\n"
        "Levels are in volts (one sample unit is 10 V). gnuplot (Debian's gnuplot-nox) draws.\n"
        "\nExamples:\n"
        "  qnhost plot build/modules/trig_shaper/JaDs.so -o trig.png\n"
        "  qnhost plot build/modules/product_shaper/KW_SDA.qnm -o curves.svg --modes \"0,tanh "
        "rational,21\"\n"
        "  qnhost plot build/modules/ladder_filter/MoxMvcflLp2.so -o lp.png --set Resonance=9V\n"
        "\nExit status 10: gnuplot is not installed (apt-get install gnuplot-nox); the others as "
        "for qnhost.");
    cmd->callback([args] {
        reportCrashes(args->plugin + " crashed while it was drawn: a fault of the plug-in, or a pin it uses that "
                      "its registration text leaves out (qnhost validate shows where); no picture was written");
        checkPlotPath(args->output);
        if (!(args->sampleRate >= 8000.0f && args->sampleRate <= 384000.0f))
            throw Error(Status::Usage, "--rate must lie between 8000 and 384000 Hz");
        auto plugin = session::loadPlugin(args->plugin);
        const PluginDescription& d = plugin->description();
        PlotOptions options;
        options.sampleRate = args->sampleRate;
        session::Warnings warnings;
        for (const std::string& s : args->sets) {
            const session::PinValue v = session::parseAssignment(d, s, &warnings);
            options.values[v.pin] = v.value;
        }
        for (const std::string& w : warnings) std::fprintf(stderr, "warning: %s\n", w.c_str());
        if (!args->modes.empty()) {
            const PinDescription* sweep = plotSweepPin(d);
            if (!sweep)
                throw Error(Status::Usage, "the picture of " + d.name + " (" + plotKind(d) +
                                               ") has no curves to choose; leave out --modes");
            if (options.values.count(sweep->number))
                throw Error(Status::Usage, "--set \"" + sweep->name +
                                               "=...\" and --modes both choose the curves of \"" +
                                               sweep->name + "\"; give one of them");
            for (std::string m : args->modes) {
                m.erase(0, m.find_first_not_of(" \t"));
                m.erase(m.find_last_not_of(" \t") + 1);
                options.curves.push_back(session::parseValue(*sweep, m));
            }
        }
        // The picture may need settings of its own (the pitch shifter switched on); the
        // caption says each one, and so does this line.
        const std::string settings = plotToFile(*plugin, options, args->output);
        note("wrote " + args->output + ": " + d.name + ", " + plotKind(d) +
             (settings.empty() ? "" : "; not at their defaults: " + settings));
    });
}

}  // namespace cli
}  // namespace qnhost
