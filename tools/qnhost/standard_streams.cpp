#include "standard_streams.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "session.h"

namespace qnhost::session {

namespace {

// write() all of it, again after interruptions; false with errno set.
bool writeAll(int fd, const char* data, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, data, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += w;
        n -= size_t(w);
    }
    return true;
}

}  // namespace

TemporaryFolder::TemporaryFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qnhost-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data()))
        throw Error(Status::Unwritable, "cannot make a temporary folder under " + pattern.substr(0, pattern.rfind('/')) +
                                            ": " + std::strerror(errno) + " (set TMPDIR to a writable folder)");
    path_ = name.data();
}

TemporaryFolder::~TemporaryFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void checkStandardInput() {
    if (isatty(STDIN_FILENO))
        throw Error(Status::Usage, "-i - reads audio from standard input, which is a terminal; pipe a file into it");
}

void checkStandardOutput() {
    if (isatty(STDOUT_FILENO))
        throw Error(Status::Usage, "-o - writes audio to standard output, which is a terminal; pipe it into a "
                                   "program or a file");
}

void sendToStandardOutput(const std::string& path) {
    const int in = ::open(path.c_str(), O_RDONLY);
    if (in < 0) throw Error(Status::Internal, "cannot read back " + path + ": " + std::strerror(errno));
    // A reader that went away is an error to report, not a signal that ends the program.
    struct sigaction ignore {}, before {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &before);
    std::vector<char> buffer(1 << 16);
    std::string failure;
    for (;;) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            failure = std::strerror(errno);
            break;
        }
        if (!writeAll(STDOUT_FILENO, buffer.data(), size_t(got))) {
            failure = std::strerror(errno);
            break;
        }
    }
    ::close(in);
    sigaction(SIGPIPE, &before, nullptr);
    if (!failure.empty()) throw Error(Status::Unwritable, "cannot write to standard output: " + failure);
}

}  // namespace qnhost::session
