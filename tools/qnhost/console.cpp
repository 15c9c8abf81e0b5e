#include "console.h"

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace qnhost::cli {

std::string shown(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    auto escape = [&out](unsigned char c) {
        static const char kHex[] = "0123456789abcdef";
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    };
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (c < 0x20 || c == 0x7f) escape(c);
            else out += char(c);
            ++i;
            continue;
        }
        // A well-formed UTF-8 sequence (no overlong forms, surrogates or C1 controls) passes.
        size_t length = 0;
        uint32_t code = 0;
        if (c >= 0xc2 && c <= 0xdf) length = 2, code = c & 0x1f;
        else if (c >= 0xe0 && c <= 0xef) length = 3, code = c & 0x0f;
        else if (c >= 0xf0 && c <= 0xf4) length = 4, code = c & 0x07;
        bool ok = length > 0 && i + length <= n;
        for (size_t k = 1; ok && k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            ok = (next & 0xc0) == 0x80;
            code = code << 6 | (next & 0x3f);
        }
        static const uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
        ok = ok && code >= kLeast[length] && code <= 0x10ffff && !(code >= 0xd800 && code <= 0xdfff) &&
             !(code >= 0x80 && code <= 0x9f);
        if (!ok) {
            escape(c);
            ++i;
            continue;
        }
        out.append(text, i, length);
        i += length;
    }
    return out;
}

CLI::Validator finiteRange(double low, double high) {
    std::ostringstream text;
    text << "[" << low << " - " << high << "]";
    const std::string range = text.str();
    return CLI::Validator(
        [low, high, range](std::string& input) -> std::string {
            char* end = nullptr;
            const double v = std::strtod(input.c_str(), &end);
            if (input.empty() || end != input.c_str() + input.size() || !std::isfinite(v))
                return "Value " + input + " is not a finite number";
            if (v < low || v > high) return "Value " + input + " not in range " + range;
            return {};
        },
        "NUMBER in " + range);
}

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
    if (!options().quiet) std::fprintf(stderr, "%s\n", shown(line).c_str());
}

void detail(const std::string& line) {
    if (options().verbose && !options().quiet) std::fprintf(stderr, "%s\n", shown(line).c_str());
}

Progress::Progress(std::string label)
    : label_(std::move(label)),
      began_(std::chrono::steady_clock::now()),
      enabled_(!options().quiet && isatty(STDERR_FILENO) == 1) {}

Progress::~Progress() {
    finish();
}

// Draws nothing in the first second, then at most every 0.1 s; a call with done at total skips
// that limit, so the bar can end full.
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
