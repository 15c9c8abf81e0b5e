// The drawing of figures: texts reach gnuplot as text only, whatever they hold.
#include "figure.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "run_program.h"

namespace fs = std::filesystem;

namespace {

TEST(FigureTest, TextsWithGnuplotSyntaxAreDrawnNotRun) {
    const std::string folder = makeTempFolder("qnhost-figure-test");
    ASSERT_FALSE(folder.empty());
    const std::string marker = folder + "/ran";
    // Names and labels come from plug-ins: backquotes, macros, quotes and line breaks.
    const std::string hostile = "`touch " + marker + "` @x 'q' \"d\" \\ \n next";
    qnhost::Figure f;
    f.title = hostile;
    f.subtitle = hostile + "\n" + hostile;
    qnhost::Panel p;
    p.title = hostile;
    p.xLabel = hostile;
    p.yLabel = hostile;
    qnhost::Curve c;
    c.title = hostile;
    c.x = {0.0, 1.0};
    c.y = {0.0, 1.0};
    p.curves.push_back(c);
    f.panels.push_back(p);
    for (const char* name : {"/figure.png", "/figure.svg"}) {
        SCOPED_TRACE(name);
        const qnhost::FigureResult r = qnhost::drawFigure(f, folder + name);
        EXPECT_TRUE(r.ok()) << r.message;
        EXPECT_TRUE(fs::exists(folder + name));
        EXPECT_FALSE(fs::exists(marker));
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

}  // namespace
