// qnhost demo [--out DIR]: the demonstration, and the table of what it made.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "console.h"
#include "output_file.h"
#include "demo.h"
#include "plot.h"
#include "session.h"

namespace qnhost::cli {

void addDemoCommand(CLI::App& app) {
    auto args = std::make_shared<DemoOptions>();
    CLI::App* cmd = app.add_subcommand(
        "demo",
        "Render a test signal through each plug-in whose record has a demonstration: WAV files, plots and a web page");
    cmd->add_option("--out", args->outFolder, "The folder to write into (made if missing)")
        ->capture_default_str()
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);  // scripts give a default first
    cmd->add_option("--plugins", args->pluginFolder,
                    "Where the nine plug-ins are (default: the modules installed with qnhost, else "
                    "this build's)");
    cmd->add_option("--rate", args->sampleRate, "Sample rate of the test signal, Hz")
        ->capture_default_str();
    cmd->footer(
        "\nThe test signal (made here, no file needed) lasts six seconds: two of a drum-like pulse\n"
        "train, two and a half of a saw sweeping five octaves (55 Hz to 1760 Hz) and one and a\n"
        "half of a ramp from -5 V to +5 V. Each plug-in whose module record has [demo] gets the\n"
        "settings its record gives, in the record's order; for each the folder gets\n"
        "NN_<module>_before.wav, NN_<module>_after.wav and NN_<module>.png, and index.html\n"
        "shows every plot beside players for its files. Then two patches of several modules:\n"
        "each with its patch file, its files, a plot and its graph.\n"
        "\nExample:\n  qnhost demo --out /tmp/demo && xdg-open /tmp/demo/index.html\n"
        "\nExit status 10: gnuplot or Graphviz is not installed (apt-get install gnuplot-nox graphviz); "
        "the others as "
        "for qnhost.");
    cmd->callback([args] {
        reportCrashes("a plug-in crashed during the demonstration (qnhost validate tells which and why); "
                      "the unfinished file was removed");
        if (!(args->sampleRate >= 8000.0f && args->sampleRate <= 384000.0f))
            throw session::Error(session::Status::Usage,
                                 "--rate must lie between 8000 and 384000 Hz");
        DemoOptions o = *args;
        if (o.pluginFolder.empty()) o.pluginFolder = defaultModulesFolder();
        o.seed = static_cast<uint32_t>(options().seed);
        o.quiet = options().quiet;
        o.verbose = options().verbose;
        Progress progress("demo");
        o.progress = [&progress](int done, int total) { progress.update(done, total); };
        const auto items = runDemo(o);
        progress.finish();

        // The table: what was made and where.
        size_t wModule = 6, wPlugin = 7, wFile = 6;
        for (const DemoItem& it : items) {
            wModule = std::max(wModule, shown(it.module).size());
            wPlugin = std::max(wPlugin, shown(it.file).size());
            wFile = std::max({wFile, it.before.size(), it.after.size()});
        }
        std::printf("%-*s  %-*s  %-*s  %-*s  %s\n", int(wModule), "MODULE", int(wPlugin), "PLUG-IN",
                    int(wFile), "BEFORE", int(wFile), "AFTER", "PLOT");
        for (const DemoItem& it : items)
            std::printf("%-*s  %-*s  %-*s  %-*s  %s\n", int(wModule), shown(it.module).c_str(),
                        int(wPlugin), shown(it.file).c_str(), int(wFile), it.before.c_str(), int(wFile),
                        it.after.c_str(), it.plot.c_str());
        std::error_code ec;
        const std::string folder =
            std::filesystem::absolute(o.outFolder, ec).lexically_normal().string();
        std::printf(
            "\nAll files are in %s/\nOpen %s/index.html in a browser to see the plots and hear the "
            "files.\n",
            shown(folder).c_str(), shown(folder).c_str());
    });
}

}  // namespace qnhost::cli
