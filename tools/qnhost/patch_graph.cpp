#include "patch_graph.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <vector>

#include "audio_file.h"
#include "figure.h"
#include "html_text.h"

namespace qnhost::patch {

namespace {

namespace fs = std::filesystem;
using session::Error;
using session::Status;

const char* const kStreamingColor = "#1f5fa8";
const char* const kStaticColor = "#8c8c8c";

// A set pin's value in the user's words: volts for audio, the label for a choice.
std::string valueText(const PinDescription& pin, double value) {
    if (pin.audio()) return volts(value);
    if (pin.type == PinType::Choice)
        if (const PinChoice* c = pin.choiceByValue(int32_t(value))) return c->label;
    return session::formatNumber(value);
}

std::string nodeId(const Source& s) {
    return s.isInput() ? "i" + std::to_string(s.input) : "m" + std::to_string(s.module) + ":o" + std::to_string(s.pin) + ":e";
}

std::string moduleNode(const Patch& patch, size_t index) {
    const Module& m = patch.modules[index];
    const PluginDescription& d = m.description();
    std::vector<const PinDescription*> ins, outs;
    for (const PinDescription& p : d.pins) (p.input ? ins : outs).push_back(&p);
    std::ostringstream t;
    t << "  m" << index << " [shape=plain, label=<<table border=\"0\" cellborder=\"1\" cellspacing=\"0\" cellpadding=\"3\">"
      << "<tr><td colspan=\"2\" bgcolor=\"#dce6f2\"><b>" << htmlEscape(m.name) << "</b><br/><font point-size=\"8\">"
      << htmlEscape(d.name) << " (" << htmlEscape(fs::path(d.path).filename().string()) << ")</font></td></tr>";
    const size_t rows = std::max(ins.size(), outs.size());
    for (size_t r = 0; r < rows; ++r) {
        t << "<tr>";
        if (r < ins.size()) {
            const PinDescription& p = *ins[r];
            const Setting* set = nullptr;
            for (const Setting& s : m.settings)
                if (s.pin == p.number) set = &s;
            const bool wired = patch.wireInto(int(index), p.number) != nullptr;
            t << "<td port=\"i" << p.number << "\" align=\"left\">";
            if (set) t << htmlEscape(p.name) << " = " << htmlEscape(valueText(p, set->value));
            else if (wired) t << htmlEscape(p.name);
            else t << "<font color=\"#8c8c8c\">" << htmlEscape(p.name) << "</font>";
            t << "</td>";
        } else {
            t << "<td border=\"0\"></td>";
        }
        if (r < outs.size()) t << "<td port=\"o" << outs[r]->number << "\" align=\"right\">" << htmlEscape(outs[r]->name) << "</td>";
        else t << "<td border=\"0\"></td>";
        t << "</tr>";
    }
    t << "</table>>];\n";
    return t.str();
}

// A DOT string in quotes.
std::string dotText(const std::string& text) {
    std::string out = "\"";
    for (char c : text) out += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
    return out + "\"";
}

// A wire; its tooltip says what it joins and how it was at the end.
std::string edge(const std::string& from, const std::string& to, bool streaming, const std::string& what) {
    std::string e = "  " + from + " -> " + to + " [color=\"" + (streaming ? kStreamingColor : kStaticColor) + "\"";
    e += streaming ? ", penwidth=2" : ", style=dashed";
    return e + ", tooltip=" + dotText(what + (streaming ? ": streaming" : ": static")) + "];\n";
}

bool inPath(const char* program) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        const std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) return true;
    }
    return false;
}

const char* const kGraphvizMissing = "Graphviz is not installed (no dot to draw the patch); install it with: apt-get install graphviz";

}  // namespace

std::string graphDot(const Patch& patch, const std::function<bool(const Source&)>& streaming) {
    std::ostringstream g;
    g << "digraph patch {\n"
      << "  graph [rankdir=LR, nodesep=0.25, ranksep=0.9, fontname=\"Helvetica\", fontsize=10, labelloc=b, label=<"
      << htmlEscape(fs::path(patch.path).filename().string()) << ": <font color=\"" << kStreamingColor
      << "\">solid wires stream</font>, <font color=\"" << kStaticColor
      << "\">dashed ones are static</font>, as at the end of the render; grey pins hold their defaults>];\n"
      << "  node [fontname=\"Helvetica\", fontsize=10];\n";
    for (size_t k = 0; k < patch.inputs.size(); ++k) {
        const Input& in = patch.inputs[k];
        g << "  i" << k << " [shape=box, style=\"rounded,filled\", fillcolor=\"#f2f2f2\", label=<<b>" << htmlEscape(in.name)
          << "</b><br/><font point-size=\"8\">"
          << htmlEscape(in.kind == Input::Kind::File ? "file " + fs::path(in.file).filename().string() + ", channel " +
                                                     std::to_string(in.channel + 1)
                                               : in.describe())
          << "</font>>];\n";
    }
    for (size_t k = 0; k < patch.modules.size(); ++k) g << moduleNode(patch, k);
    g << "  out [shape=plain, label=<<table border=\"0\" cellborder=\"1\" cellspacing=\"0\" cellpadding=\"3\">"
      << "<tr><td bgcolor=\"#e8e8e8\"><b>output</b></td></tr>";
    for (size_t c = 0; c < patch.channels.size(); ++c)
        g << "<tr><td port=\"c" << c << "\" align=\"left\">channel " << c + 1 << "</td></tr>";
    g << "</table>>];\n";
    for (const Wire& w : patch.wires) {
        const Module& m = patch.modules[size_t(w.module)];
        g << edge(nodeId(w.from), "m" + std::to_string(w.module) + ":i" + std::to_string(w.pin) + ":w",
                  streaming(w.from), patch.name(w.from) + " -> " + m.name + "." + m.description().pin(w.pin)->name);
    }
    for (size_t c = 0; c < patch.channels.size(); ++c)
        g << edge(nodeId(patch.channels[c].from), "out:c" + std::to_string(c) + ":w",
                  streaming(patch.channels[c].from),
                  patch.name(patch.channels[c].from) + " -> output channel " + std::to_string(c + 1));
    g << "}\n";
    return g.str();
}

void checkGraphviz() {
    if (!inPath("dot")) throw Error(Status::PlotterMissing, kGraphvizMissing);
}

GraphFile::GraphFile(std::string path) : path_(std::move(path)) {
    ImageFormat format;
    if (!imageFormatFromPath(path_, &format))
        throw Error(Status::Usage, "--graph " + path_ + ": the picture is drawn as .svg or .png; name the file so");
    format_ = format == ImageFormat::Svg ? "svg" : "png";
    session::checkWritable(path_);
    checkGraphviz();
}

GraphFile::~GraphFile() = default;  // out_ removes its temporary file unless committed

void GraphFile::draw(const std::string& dot) {
    // dot reads the graph from a file of a private folder and says what went wrong into
    // another; the folder goes on a signal, as dot does.
    TempFolder temp("qnhost-patch-dot");
    if (!temp.ok())
        throw Error(Status::Internal, std::string("cannot make a temporary folder for dot: ") + std::strerror(errno));
    const std::string graph = temp.file("patch.dot"), log = temp.file("dot.log");
    const int in = ::open(graph.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (in < 0) throw Error(Status::Internal, std::string("cannot write the graph for dot: ") + std::strerror(errno));
    for (size_t done = 0; done < dot.size();) {
        const ssize_t n = write(in, dot.data() + done, dot.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int error = errno;
            close(in);
            throw Error(Status::Internal, std::string("cannot write the graph for dot: ") + std::strerror(error));
        }
        done += size_t(n);
    }
    lseek(in, 0, SEEK_SET);

    // dot writes into the file every output goes through: made exclusively beside the target,
    // renamed into place by commit(), removed on an error or a signal.
    out_.reset();
    try {
        out_ = std::make_unique<OutputFile>(path_);
    } catch (const OutputError& e) {
        close(in);
        throw Error(Status::Unwritable, e.what());
    }

    int status = 0;
    const int spawned = runDrawingProgram({"dot", "-T" + format_}, in, out_->descriptor(), log, &status);
    close(in);
    if (spawned != 0) {
        out_.reset();
        throw Error(spawned == ENOENT ? Status::PlotterMissing : Status::Internal,
                    spawned == ENOENT ? kGraphvizMissing : std::string("cannot start dot: ") + std::strerror(spawned));
    }
    struct stat drawn {};
    const bool empty = !out_->inPlace() && (fstat(out_->descriptor(), &drawn) != 0 || drawn.st_size == 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || empty) {
        out_.reset();
        const std::string said = firstLines(log, 4);
        throw Error(Status::Internal, "Graphviz's dot could not draw the patch" + (said.empty() ? "" : ": " + said));
    }
}

void GraphFile::commit() {
    if (!out_) return;
    try {
        out_->commit();
    } catch (const OutputError& e) {
        out_.reset();
        throw Error(Status::Unwritable, e.what());
    }
    out_.reset();
}

}  // namespace qnhost::patch
