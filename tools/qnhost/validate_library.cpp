// library.*: the file as a library (its exports and linked libraries, read by the binutils as
// child processes), loading it again and again, and many instances alive at once.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <regex>
#include <set>
#include <sstream>

#include "validate_cases.h"

namespace qnhost::validate {

namespace {

struct ProgramOutput {
    bool started = false;  // false: the program is not installed
    int status = -1;
    std::string text;
};

// argv[0] looked up on PATH; no shell, so the plug-in's path is only ever an argument.
ProgramOutput runProgram(const std::vector<std::string>& argv) {
    ProgramOutput out;
    int fds[2];
    if (pipe(fds) != 0) return out;
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return out;
    }
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(fds[1]);
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) out.text.append(buffer, size_t(n));
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    out.started = out.status != 127;
    return out;
}

void exportsCheck(const CaseContext& ctx) {
    const PluginDescription& d = ctx.plugin->description();
    ctx.begin("library.exports", "symbols");
    const ProgramOutput nm = runProgram({"nm", "-D", "--defined-only", "--format=posix", ctx.plugin->description().path});
    if (!nm.started) {
        ctx.report("library.exports", "symbols", Verdict::Warn,
                   "nm is not installed, so the exports were not read (apt-get install binutils)");
        return;
    }
    if (nm.status != 0) {
        ctx.report("library.exports", "symbols", Verdict::Fail, "nm cannot read the library's dynamic symbols");
        return;
    }
    const std::set<std::string> wanted = d.generation == 3 ? std::set<std::string>{"MP_GetFactory"}
                                                           : std::set<std::string>{"getModuleProperties", "makeModule"};
    std::set<std::string> found;
    std::istringstream lines(nm.text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string name, type;
        if (!(fields >> name >> type)) continue;
        // Version definitions the linker adds are no symbols of the code.
        if (type == "A") continue;
        found.insert(name.substr(0, name.find('@')));
    }
    std::string extra, missing;
    for (const std::string& f : found)
        if (!wanted.count(f)) extra += (extra.empty() ? "" : ", ") + f;
    for (const std::string& w : wanted)
        if (!found.count(w)) missing += (missing.empty() ? "" : ", ") + w;
    if (extra.empty() && missing.empty()) {
        ctx.report("library.exports", "symbols", Verdict::Pass, "");
        return;
    }
    std::string why = "a generation-" + std::to_string(d.generation) + " plug-in exports exactly the entry points";
    if (!extra.empty()) why += "; it also exports " + extra + " (hide them: a version script or hidden visibility)";
    if (!missing.empty()) why += "; it lacks " + missing;
    ctx.report("library.exports", "symbols", Verdict::Fail, why);
}

void linksCheck(const CaseContext& ctx) {
    ctx.begin("library.links", "needed");
    const ProgramOutput re = runProgram({"readelf", "-d", "-W", ctx.plugin->description().path});
    if (!re.started) {
        ctx.report("library.links", "needed", Verdict::Warn,
                   "readelf is not installed, so the linked libraries were not read (apt-get install binutils)");
        return;
    }
    if (re.status != 0) {
        ctx.report("library.links", "needed", Verdict::Fail, "readelf cannot read the library's dynamic section");
        return;
    }
    // The C and C++ runtime; a sanitizer build's runtime is part of that build.
    const std::regex allowed(
        "^(libc\\.so\\.6|libm\\.so\\.6|libstdc\\+\\+\\.so\\.6|libgcc_s\\.so\\.1|libpthread\\.so\\.0|libdl\\.so\\.2|"
        "ld-linux[-a-z0-9_]*\\.so\\.[0-9]+|lib(a|ub|t|l)san\\.so\\.[0-9]+)$");
    std::string extra;
    std::istringstream lines(re.text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find("(NEEDED)") == std::string::npos) continue;
        const auto a = line.find('['), b = line.rfind(']');
        if (a == std::string::npos || b == std::string::npos || b <= a) continue;
        const std::string lib = line.substr(a + 1, b - a - 1);
        if (!std::regex_match(lib, allowed)) extra += (extra.empty() ? "" : ", ") + lib;
    }
    if (extra.empty()) ctx.report("library.links", "needed", Verdict::Pass, "");
    else
        ctx.report("library.links", "needed", Verdict::Fail,
                   "links " + extra + " beyond the C and C++ runtime; a plug-in must carry everything else itself");
}

void reloadCheck(const CaseContext& ctx) {
    ctx.begin("library.reload", "x20");
    for (int i = 0; i < 20; ++i) {
        LoadError error;
        auto again = AnyPlugin::load(ctx.plugin->description().path, &error);
        if (!again) {
            ctx.report("library.reload", "x20", Verdict::Fail,
                       "load " + std::to_string(i + 2) + " failed: " + error.message);
            return;
        }
        std::string why;
        again->setGuardSamples(kGuard);  // a stray write lands in the guard, not in the heap
        auto driver = again->createDriver(48000.0f, 64, &why);
        if (!driver) {
            ctx.report("library.reload", "x20", Verdict::Fail, "load " + std::to_string(i + 2) + ": " + why);
            return;
        }
        for (int b = 0; b < 4; ++b) driver->process(64);
    }
    ctx.report("library.reload", "x20", Verdict::Pass, "");
}

// Many instances alive at once, fed alike, must agree with each other.
void instancesCheck(const CaseContext& ctx) {
    const PluginDescription& d = ctx.plugin->description();
    ctx.begin("library.instances", "x32");
    auto random = caseRandom(ctx.options->seed, "library.instances", "x32");
    Scenario s;
    s.rate = 48000.0f;
    s.block = 64;
    s.length = 64 * 32;
    feedNoise(d, random, &s);
    s.moves = randomMoves(d, random, s.length);
    const Outcome r = drive(*ctx.plugin, s, 32, ctx.options->strict);
    std::string fault = r.fault;
    bool failed = r.failed;
    if (fault.empty() || !failed) {
        for (size_t c = 1; c < r.outputs.size() && (fault.empty() || !failed); ++c)
            for (size_t k = 0; k < r.outputs[c].size(); ++k)
                if (std::memcmp(r.outputs[c][k].data(), r.outputs[0][k].data(), r.outputs[0][k].size() * sizeof(float)) != 0) {
                    fault = "instance " + std::to_string(c + 1) + " of 32 alive at once, fed as the first, gave other output";
                    failed = true;
                    break;
                }
    }
    ctx.report("library.instances", "x32", fault.empty() ? Verdict::Pass : failed ? Verdict::Fail : Verdict::Warn, fault);
}

}  // namespace

void libraryChecks(const CaseContext& ctx) {
    if (ctx.selected("library.exports", "symbols")) exportsCheck(ctx);
    if (ctx.selected("library.links", "needed")) linksCheck(ctx);
    if (ctx.selected("library.reload", "x20")) reloadCheck(ctx);
    if (ctx.selected("library.instances", "x32")) instancesCheck(ctx);
}

}  // namespace qnhost::validate
