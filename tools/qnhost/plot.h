#pragma once
// `qnhost plot` and `qnhost demo`: pictures of a plug-in through gnuplot, and the
// demonstration built on them.

#include <string>

#include "host.h"
#include "plot_views.h"

namespace CLI {
class App;
}

namespace qnhost {

// Draws the plug-in's picture into path (.png or .svg), complete or not at all, and returns
// what its caption says of the settings that are not the module's defaults. Throws
// session::Error: Usage for another extension, Unwritable, or PlotterMissing.
std::string plotToFile(AnyPlugin& plugin, const PlotOptions& options, const std::string& path);

// Fails before any work when path is not a .png or .svg the folder can take.
void checkPlotPath(const std::string& path);

// Draws a figure built elsewhere into path, complete or not at all. Throws session::Error:
// Unwritable, PlotterMissing, or Internal when gnuplot fails.
void drawFigureFile(const Figure& figure, const std::string& path);

namespace cli {
void addPlotCommand(CLI::App& app);
void addDemoCommand(CLI::App& app);
}  // namespace cli

}  // namespace qnhost
