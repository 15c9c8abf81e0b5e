#pragma once
// The demonstration's patches: modules wired together and rendered by qnhost patch's own
// reader and renderer, over the demonstration's drums. Each writes its patch file (which
// qnhost patch renders again as it stands), its input and output WAV, a plot of what moves
// and a graph of the patch, and a section for the page.

#include <string>
#include <vector>

#include "demo.h"

namespace qnhost {

struct DemoPatches {
    std::vector<DemoItem> items;  // for the table of what was made
    std::string html;             // the page's sections
};

// firstNumber: the file-name number of the first patch (after the modules' own).
// Throws session::Error as runDemo does.
DemoPatches runDemoPatches(const DemoOptions& options, const std::vector<float>& testSignal, int firstNumber);

}  // namespace qnhost
