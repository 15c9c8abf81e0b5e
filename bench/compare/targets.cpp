#include "targets.h"

#include <algorithm>

namespace cmp::targets {
namespace {

const std::vector<int32_t> kEvery = {32, 256, 1024};

double ratio(const Figure& figure, const std::string& a, const std::string& b, int32_t block) {
    const double x = figure(a, block), y = figure(b, block);
    return x > 0 && y > 0 ? x / y : -1.0;
}

Line held(const Figure& figure, std::string target, const std::string& a, const std::string& b,
          double bound, const std::vector<int32_t>& blocks = kEvery) {
    Line line{std::move(target), {}, false, {}};
    for (int32_t block : blocks) line.cells.push_back({block, ratio(figure, a, b, block), bound, {}});
    return line;
}

Line limit(const Figure& figure, std::string target, const std::string& a, const std::string& b,
           const std::vector<int32_t>& blocks = kEvery) {
    Line line = held(figure, std::move(target), a, b, -1.0, blocks);
    line.limit = true;
    return line;
}

// The median and the worst over a family of rows, each against the same row.
void family(const Figure& figure, std::vector<Line>* lines, const std::string& target,
            const std::vector<std::pair<std::string, std::string>>& members, const std::string& against,
            double bound) {
    Line median{target + ", median", {}, false, {}};
    Line worst{target + ", worst", {}, true, {}};
    for (int32_t block : kEvery) {
        std::vector<double> r;
        double most = -1.0;
        std::string which;
        bool all = true;
        for (const auto& m : members) {
            const double x = ratio(figure, m.second, against, block);
            if (x < 0) {
                all = false;
                continue;
            }
            r.push_back(x);
            if (x > most) {
                most = x;
                which = m.first;
            }
        }
        double mid = -1.0;
        if (all && !r.empty()) {
            std::sort(r.begin(), r.end());
            const size_t n = r.size();
            mid = n % 2 ? r[n / 2] : 0.5 * (r[n / 2 - 1] + r[n / 2]);
        }
        median.cells.push_back({block, mid, bound, {}});
        worst.cells.push_back({block, most, -1.0, which});
    }
    lines->push_back(std::move(median));
    lines->push_back(std::move(worst));
}

struct TrigMode {
    int mode;
    bool inDouble;
    const char* call;
};
// Each curve by the precision of its C-library call (the fold calls none; its arithmetic is
// in double).
const TrigMode kTrigModes[] = {{0, true, "no call"},  {1, true, "sin"},    {2, false, "sinf"},
                               {3, true, "tanh"},     {4, false, "cosf"},  {5, false, "asinf"},
                               {6, true, "pow"},      {7, true, "sin"},    {8, true, "tanh"},
                               {9, false, "cosf"},    {10, false, "cosf"}, {11, false, "sinf"},
                               {12, false, "sinf"}};

const char* const kModules[] = {"waveshaper",   "step_sequencer", "ladder_filter",
                                "trig_shaper",  "product_shaper", "peak_follower",
                                "quantizer",    "stereo_balance", "pitch_shifter"};

const char* const kStereoRoutines[] = {"copy",         "volumeLin",    "volumeAna",    "linearLin",
                                       "linearAna",    "analogue1Lin", "analogue1Ana", "analogue2Lin",
                                       "analogue2Ana", "widthLin",     "widthAna"};

std::string bounds(const Line& line) {
    std::string text;
    double common = -2.0;
    bool uniform = true;
    for (const Cell& c : line.cells) {
        if (c.bound < 0) continue;
        if (common == -2.0) common = c.bound;
        else if (c.bound != common) uniform = false;
    }
    if (common == -2.0) return "";
    char cell[32];
    if (uniform) {
        std::snprintf(cell, sizeof cell, "<= %.2f", common);
        return cell;
    }
    for (const Cell& c : line.cells) {
        if (c.bound < 0) continue;
        std::snprintf(cell, sizeof cell, "%s%.2f@%d", text.empty() ? "<= " : " ", c.bound, int(c.block));
        text += cell;
    }
    return text;
}

}  // namespace

std::vector<Line> evaluate(const Figure& figure, const RunningOf& runningOf, const std::string& path) {
    const std::string copy1 = "copy/" + path + "/1ch", copy2 = "copy/" + path + "/2ch";
    std::vector<Line> lines;
    lines.push_back(held(figure, "ladder_filter / its bare loop", "ladder_filter/host", "ladder_filter/bare", 1.02));
    lines.push_back(held(figure, "ladder_filter / moog_vcf", "ladder_filter/host",
                         "ladder_filter/peer:moog_vcf", 3.0));
    for (const char* follower : {"peak_follower", "peak_follower/release_as_attack", "peak_follower/pluck"}) {
        const std::string f = follower;
        lines.push_back(held(figure, f + " / amp_follower_ar", f + "/host", f + "/peer:amp_follower_ar", 1.0));
    }
    lines.push_back(held(figure, "waveshaper / copy", "waveshaper/host", copy1, 6.0));
    lines.push_back(limit(figure, "waveshaper/divisions / copy", "waveshaper/divisions", copy1));
    for (const auto& q : {std::make_pair("block_rate", 2.0), std::make_pair("sample_rate", 3.0)}) {
        const std::string name = std::string("quantizer/") + q.first;
        lines.push_back(held(figure, name + " / copy", name + "/host", copy1, q.second));
        lines.push_back(limit(figure, name + "/floor / copy", name + "/floor", copy1));
    }
    std::vector<std::pair<std::string, std::string>> stereo;
    for (int r = 0; r < 11; ++r) {
        const std::string name = std::string("stereo_balance/") + kStereoRoutines[r];
        stereo.push_back({kStereoRoutines[r] + std::string("/static"), name + "/static/host"});
        if (r >= 3) stereo.push_back({kStereoRoutines[r] + std::string("/streaming"), name + "/streaming/host"});
    }
    family(figure, &lines, "stereo_balance / two-channel copy (" + std::to_string(stereo.size()) + " configurations)",
           stereo, copy2, 1.5);
    std::vector<std::pair<std::string, std::string>> product;
    for (int c = 0; c < 23; ++c)
        product.push_back({"curve" + std::to_string(c), "product_shaper/curve" + std::to_string(c) + "/host"});
    family(figure, &lines, "product_shaper / copy (23 curves)", product, copy1, 3.0);
    lines.push_back(limit(figure, "product_shaper/division_floor / copy", "product_shaper/division_floor", copy1));
    for (bool inDouble : {true, false})
        for (const TrigMode& m : kTrigModes) {
            if (m.inDouble != inDouble) continue;
            const std::string name = "trig_shaper/mode" + std::to_string(m.mode);
            lines.push_back(held(figure,
                                 name + " (" + (m.inDouble ? "double, " : "float, ") + m.call + ") / libm_scalar",
                                 name + "/host", name + "/peer:libm_scalar", m.inDouble ? 0.10 : 0.25));
        }
    lines.push_back(held(figure, "framework, no events / bare", "framework/waveshaper/host",
                         "framework/waveshaper/bare", 1.01, {64}));
    lines.push_back(held(figure, "framework, 4 events / bare", "framework/waveshaper/host-4-events",
                         "framework/waveshaper/bare", 1.10, {64}));
    lines.push_back(limit(figure, "framework/waveshaper/floor-4-events / bare", "framework/waveshaper/floor-4-events",
                          "framework/waveshaper/bare", {64}));
    lines.push_back(limit(figure, "framework/waveshaper/floor-4-stretches / bare",
                          "framework/waveshaper/floor-4-stretches", "framework/waveshaper/bare", {64}));
    for (const char* module : kModules) {
        const std::string idle = std::string("idle/") + module;
        const std::string running = runningOf(idle);
        Line line{idle + " / running", {}, false, {}};
        if (running.empty()) {
            line.missing = "no row";
            lines.push_back(std::move(line));
            continue;
        }
        for (const auto& c : {std::make_pair(32, 0.05), std::make_pair(256, -1.0), std::make_pair(1024, 0.01)})
            line.cells.push_back({c.first, ratio(figure, idle, running, c.first), c.second, {}});
        lines.push_back(std::move(line));
        lines.push_back(limit(figure, "idle/floor / " + running, "idle/floor", running));
    }
    return lines;
}

std::string result(const Line& line) {
    if (!line.missing.empty()) return line.missing;
    if (line.limit) return "";
    std::string missed, unrun;
    size_t judged = 0, ran = 0;
    for (const Cell& c : line.cells) {
        if (c.bound < 0) continue;
        ++judged;
        std::string& to = c.ratio < 0 ? unrun : missed;
        if (c.ratio >= 0) ++ran;
        if (c.ratio < 0 || c.ratio > c.bound) to += (to.empty() ? "" : ", ") + std::to_string(c.block);
    }
    if (judged > 0 && ran == 0) return "not run";
    std::string r = missed.empty() ? "met" : "missed at " + missed;
    if (!unrun.empty()) r += "; not run at " + unrun;
    return r;
}

void print(std::FILE* to, const std::vector<Line>& lines, const std::string& path) {
    static const int32_t kColumns[] = {32, 64, 256, 1024};
    std::fprintf(to, "\ntargets on the %s path: each figure the ratio of the two rows' medians, at each block\n",
                 path.c_str());
    std::fprintf(to, "%-62s %-18s %8s %8s %8s %8s  %s\n", "target", "bound", "32", "64", "256", "1024", "result");
    for (const Line& line : lines) {
        std::string name = line.limit ? "  limit: " + line.target : line.target;
        if (line.limit && line.target.find(", worst") != std::string::npos) name = "  " + line.target;
        std::fprintf(to, "%-62s %-18s", name.c_str(), bounds(line).c_str());
        std::string notes;
        for (int32_t column : kColumns) {
            const Cell* cell = nullptr;
            for (const Cell& c : line.cells)
                if (c.block == column) cell = &c;
            if (!cell) {
                std::fprintf(to, " %8s", "");
            } else if (cell->ratio < 0) {
                std::fprintf(to, " %8s", "-");
            } else {
                std::fprintf(to, " %8.3f", cell->ratio);
            }
            if (cell && !cell->note.empty())
                notes += (notes.empty() ? "" : ", ") + std::to_string(column) + ": " + cell->note;
        }
        std::string r = result(line);
        if (!notes.empty()) r += (r.empty() ? "" : "; ") + std::string("(") + notes + ")";
        std::fprintf(to, "  %s\n", r.c_str());
    }
    std::fprintf(to, "(median: over the configurations, each the ratio of medians; worst and limit lines are "
                     "not judged; a limit is the floor of the target above it)\n");
}

}  // namespace cmp::targets
