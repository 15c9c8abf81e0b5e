// The path of this library, decided when it loads. Linked into plug-ins only: a program
// that shows the choice (qnhost) uses choose and prints nothing.
#include <cstdio>
#include <cstdlib>

#include "qn_isa.h"

namespace qn::isa {

namespace {

// Constant-initialised, so it holds -1 before any constructor of the library runs.
int32_t gPath = -1;

Path decide() {
    char note[128];
    const Path p = choose(std::getenv("QN_ISA"), best(), note, sizeof note);
    if (note[0] != '\0') std::fprintf(stderr, "%s\n", note);
    return p;
}

// Marks the library as one that chooses a path when it loads (qnhost info looks for it).
[[maybe_unused]] __attribute__((used)) const char kMark[] = "qn-isa: sse2 avx2 avx512";

}  // namespace

Path path() {
    // The loader runs a library's initialisers one at a time, so the first call (from one
    // of them, at the latest from kAtLoad's) decides for good before any other thread can
    // reach a routine.
    if (gPath < 0) gPath = decide();
    return Path(gPath);
}

namespace {
[[maybe_unused]] const Path kAtLoad = path();
}  // namespace

}  // namespace qn::isa
