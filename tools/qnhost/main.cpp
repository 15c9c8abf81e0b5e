// qnhost: renders, inspects and benchmarks plug-ins of either generation from the command line.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>
#include <string>

#include "console.h"
#include "plot.h"
#include "session.h"

namespace {

const char* const kExitStatuses =
    "Exit statuses:\n"
    "  0  done\n"
    "  1  internal error (a fault of qnhost or of the plug-in)\n"
    "  2  the command line or an automation file is malformed\n"
    "  3  not a plug-in, built for another architecture, or without its registration text\n"
    "  4  no pin of that name or number\n"
    "  5  no choice of that label or number\n"
    "  6  a value that is not a number\n"
    "  7  input files of different sample rates\n"
    "  8  an input file cannot be read\n"
    "  9  an output file cannot be written\n"
    " 10  gnuplot is not installed (plot, demo: apt-get install gnuplot-nox), or Graphviz\n"
    "     (patch --graph: apt-get install graphviz)\n"
    " 11  validate: a check failed (with --strict: or warned)\n"
    " 12  patch: no module or patch input of that name\n"
    " 13  patch: a wire or output channel that cannot be (from an input, into an output, into\n"
    "     another datatype, a second wire into one input)\n"
    " 14  patch: modules that feed each other in a ring\n";

}  // namespace

int main(int argc, char** argv) {
    using qnhost::session::Error;
    using qnhost::session::Status;
    namespace cli = qnhost::cli;

    CLI::App app{"qnhost: load a plug-in of either generation and list, inspect, render, plot, benchmark or validate it, or render a patch of several."};
    app.footer(std::string("\nExamples:\n"
                           "  qnhost list\n"
                           "  qnhost info build/modules/trig_shaper/JaDs.so\n"
                           "  qnhost render build/modules/ladder_filter/MoxMvcflLp2.so -i in.wav -o out.wav --set Cutoff=0.3\n"
                           "  qnhost bench build/modules/waveshaper/MoxWaveshaper.so\n"
                           "  qnhost plot build/modules/trig_shaper/JaDs.so -o trig.png\n"
                           "  qnhost demo --out demo-output\n"
                           "  qnhost validate build/modules/*/*.so\n"
                           "  qnhost patch examples/patches/sequenced_filter.toml -o out.wav\n"
                           "Run qnhost COMMAND --help for each command's options.\n\n") +
               kExitStatuses);
    app.require_subcommand(1);
    app.fallthrough();
    cli::Options& o = cli::options();
    app.add_flag("-q,--quiet", o.quiet, "Print nothing but results and errors");
    app.add_flag("-v,--verbose", o.verbose, "Also tell what is fed where and why files were skipped");
    app.add_option("--seed", o.seed, "Seed for everything random (bench's noise), so runs repeat exactly")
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
        std::fprintf(stderr, "qnhost: there is no command \"%s\"; the commands are %s (qnhost --help)\n", argv[1],
                     names.c_str());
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
        std::fprintf(stderr, "qnhost: %s\n", e.what());
        return static_cast<int>(e.status());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qnhost: internal error: %s\n", e.what());
        return static_cast<int>(Status::Internal);
    }
    return 0;
}
