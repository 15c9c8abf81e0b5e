#pragma once
// A patch drawn by Graphviz: each module a box with its pins (inputs left, outputs right,
// the values of set pins beside them), the patch inputs and the output file's channels, and
// every wire marked streaming or static as it was at the end of the render. Debian's `dot`
// runs as a child process with an argument vector, no shell: it reads the graph on its
// standard input and writes the picture into a temporary file beside the target, which is
// renamed into place on commit, so no half-drawn picture is ever left behind.

#include <functional>
#include <memory>
#include <string>

#include "patch.h"

#include "output_file.h"

namespace qnhost::patch {

// The patch in Graphviz's DOT language; streaming tells each wire's state by its source.
std::string graphDot(const Patch& patch, const std::function<bool(const Source&)>& streaming);

// Throws Error(PlotterMissing) when Graphviz's dot is not on the PATH.
void checkGraphviz();

// A picture of the patch on its way to path (.svg or .png).
class GraphFile {
public:
    // Fails before any work: Error(Usage) for another extension, Unwritable for a folder
    // that cannot take the file, PlotterMissing when Graphviz is not installed.
    explicit GraphFile(std::string path);
    ~GraphFile();
    GraphFile(const GraphFile&) = delete;
    GraphFile& operator=(const GraphFile&) = delete;

    // Draws into the temporary file. Throws Error(PlotterMissing) or Error(Internal) with
    // what dot said.
    void draw(const std::string& dot);
    // Renames the drawing onto the path. Throws Error(Unwritable).
    void commit();
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::string format_;  // dot's -T: svg, png
    std::unique_ptr<OutputFile> out_;  // the drawing's temporary file, once drawn
};

}  // namespace qnhost::patch
