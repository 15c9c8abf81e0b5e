// qnhost: renders, inspects and benchmarks plug-ins of either generation from the command line.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>
#include <string>

#include "console.h"
#include "output_file.h"
#include "plot.h"
#include "session.h"

namespace {

// The table of exit statuses, from the one list of them.
std::string exitStatusTable() {
    std::string table = "Exit statuses:\n";
    for (const qnhost::session::ExitStatus& s : qnhost::session::kExitStatuses) {
        char number[8];
        std::snprintf(number, sizeof number, "%3d", static_cast<int>(s.status));
        table += std::string(number) + "  " + s.meaning + "\n";
    }
    return table;
}

}  // namespace

int main(int argc, char** argv) {
    using qnhost::session::Error;
    using qnhost::session::Status;
    namespace cli = qnhost::cli;
    // Before anything is written: an interrupted run leaves no temporary file behind.
    qnhost::installCleanupHandlers();

    CLI::App app{"qnhost: load a plug-in of either generation and list, inspect, render, plot, benchmark or validate it, or render a patch of several."};
    app.footer(std::string("\nExamples:\n"
                           "  qnhost list\n"
                           "  qnhost info build/modules/trig_shaper/JaDs.so\n"
                           "  qnhost render build/modules/ladder_filter/MoxMvcflLp2.so -i in.wav -o out.wav --set Cutoff=3V\n"
                           "  qnhost bench build/modules/waveshaper/MoxWaveshaper.so\n"
                           "  qnhost plot build/modules/trig_shaper/JaDs.so -o trig.png\n"
                           "  qnhost demo --out demo-output\n"
                           "  qnhost validate build/modules/*/*.so\n"
                           "  qnhost patch examples/patches/sequenced_filter.toml -o out.wav\n"
                           "Run qnhost COMMAND --help for each command's options.\n\n") +
               exitStatusTable());
    app.require_subcommand(1);
    app.fallthrough();
    cli::Options& o = cli::options();
    app.add_flag("-q,--quiet", o.quiet, "Print nothing but results and errors");
    app.add_flag("-v,--verbose", o.verbose, "Also tell what is fed where and why files were skipped");
    app.add_option("--seed", o.seed, "Seed for everything random (bench's noise, the demonstration's drums), so runs repeat exactly")
        ->capture_default_str();

    cli::addListCommand(app);
    cli::addInfoCommand(app);
    cli::addRenderCommand(app);
    cli::addBenchCommand(app);
    cli::addPlotCommand(app);
    cli::addDemoCommand(app);
    cli::addValidateCommand(app);
    cli::addPatchCommand(app);

    const auto known = [&app](const std::string& name) {
        for (const CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; }))
            if (sub->check_name(name)) return true;
        return false;
    };
    if (argc > 1 && argv[1][0] != '-' && !known(argv[1])) {
        std::string names;
        for (const CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; }))
            names += (names.empty() ? "" : ", ") + sub->get_name();
        std::fprintf(stderr, "qnhost: there is no command \"%s\"; the commands are %s (qnhost --help)\n",
                     cli::shown(argv[1]).c_str(), names.c_str());
        return static_cast<int>(Status::Usage);
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return static_cast<int>(Status::Usage);
    } catch (const Error& e) {
        std::fprintf(stderr, "qnhost: %s\n", cli::shown(e.what()).c_str());
        return static_cast<int>(e.status());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qnhost: internal error: %s\n", cli::shown(e.what()).c_str());
        return static_cast<int>(Status::Internal);
    }
    return 0;
}
