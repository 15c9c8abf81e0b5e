#include "console.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>

namespace qnhost::cli {

Options& options() {
    static Options o;
    return o;
}

std::string defaultModulesFolder() {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const fs::path installed = (self.parent_path() / QN_MODULES_FROM_BINDIR).lexically_normal();
        if (fs::is_directory(installed, ec)) return installed.string();
    }
    return QN_MODULES_DIR;
}

void note(const std::string& line) {
    if (!options().quiet) std::fprintf(stderr, "%s\n", line.c_str());
}

void detail(const std::string& line) {
    if (options().verbose && !options().quiet) std::fprintf(stderr, "%s\n", line.c_str());
}

Progress::Progress(std::string label)
    : label_(std::move(label)),
      began_(std::chrono::steady_clock::now()),
      enabled_(!options().quiet && isatty(STDERR_FILENO) == 1) {}

Progress::~Progress() {
    finish();
}

void Progress::update(int64_t done, int64_t total) {
    if (!enabled_ || total <= 0) return;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began_).count();
    if (elapsed < 1.0 || (shown_ && elapsed - drawn_ < 0.1 && done < total)) return;
    drawn_ = elapsed;
    constexpr int kWidth = 40;
    const double share = double(done) / double(total);
    const int filled = static_cast<int>(share * kWidth);
    std::string bar(size_t(filled), '#');
    bar.resize(kWidth, '.');
    std::fprintf(stderr, "\r%s [%s] %3d%%  %.1f s", label_.c_str(), bar.c_str(), int(share * 100.0), elapsed);
    std::fflush(stderr);
    shown_ = true;
}

void Progress::finish() {
    if (!shown_) return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    shown_ = false;
}

}  // namespace qnhost::cli
