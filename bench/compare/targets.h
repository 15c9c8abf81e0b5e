#pragma once
// The performance targets, each a ratio of two of the suite's rows with its bound, judged
// from one run's figures, and beside a target the floor that limits it.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace cmp::targets {

// A row's time per block in ns at a block size (the median of the repetitions), negative
// where it did not run.
using Figure = std::function<double(const std::string& key, int32_t block)>;
// The running row an idle row is held against ("running" in its comparisons), empty where
// the suite has no idle row of the module.
using RunningOf = std::function<std::string(const std::string& idleKey)>;

struct Cell {
    int32_t block = 0;
    double ratio = -1.0;  // negative: a row did not run
    double bound = -1.0;  // negative: shown, not judged, at this block
    std::string note;     // what the figure is where it is not one ratio ("worst: ...")
};

struct Line {
    std::string target;  // what is held against what
    std::vector<Cell> cells;
    bool limit = false;  // a floor shown under its target, not judged
    std::string missing; // "no row" where the suite has no such row
};

// Every target, with the floors under theirs; copies are held against path's copy kernel
// ("copy/<path>/1ch").
std::vector<Line> evaluate(const Figure& figure, const RunningOf& runningOf, const std::string& path);

// "met", "missed at 32, 1024", "not run", "no row", or "" for a limit line.
std::string result(const Line& line);

void print(std::FILE* to, const std::vector<Line>& lines, const std::string& path);

}  // namespace cmp::targets
