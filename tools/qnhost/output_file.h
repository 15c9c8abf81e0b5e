#pragma once
// How qnhost writes every file it makes. A new or regular target is written to a file created
// exclusively beside it (never through a name someone else made), flushed to disk, checked and
// renamed onto the target, so the target is the old file or the complete new one. A target
// that exists and is not a regular file (a FIFO, a device such as /dev/null) is written in
// place and never replaced. A link at the target's name stays: what it leads to is written
// (where the kernel lets us follow it), else the link itself is replaced. Temporary files and folders are removed on every error and when
// the process is ended by SIGINT, SIGTERM or SIGHUP (see installCleanupHandlers).

#include <sys/types.h>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace qnhost {

// Every failure of an output, with a message that names the file and the reason.
class OutputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class OutputFile {
public:
    // Opens the temporary file beside target, or target itself when it is a FIFO or a device.
    // Throws OutputError.
    explicit OutputFile(const std::string& target);
    ~OutputFile();  // removes the temporary file unless committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    const std::string& target() const { return target_; }
    int descriptor() const { return fd_; }
    bool inPlace() const { return inPlace_; }   // a FIFO or device, written directly
    bool seekable() const { return seekable_; }

    // All of it, or throws OutputError.
    void write(const void* data, size_t size);
    // A failure seen by a writer that uses descriptor() itself (errno value); the first one
    // counts and commit() reports it.
    void noteError(int error);
    int error() const { return error_; }
    // Flushes, closes and renames onto the target. Throws OutputError; the temporary file is
    // gone either way.
    void commit();
    // Closes and removes the temporary file (nothing happens to the target).
    void discard();

    [[noreturn]] void fail(const std::string& why);

private:
    std::string target_;
    std::string renameTo_;  // the target, or the file a link at its name leads to
    std::string temp_;      // empty when written in place
    int fd_ = -1;
    int slot_ = -1;  // in the cleanup table
    bool inPlace_ = false;
    bool seekable_ = true;
    int error_ = 0;
};

// Writes bytes to target as OutputFile does. Throws OutputError.
void writeWholeFile(const std::string& target, const std::string& bytes);

// Fails before any work when target cannot take an output: it is a folder, its folder is
// missing or not writable, or it is a FIFO or device that cannot be opened for writing.
// Throws OutputError.
void checkOutputPlace(const std::string& target);

// The entry of inputs that names the same file as output (by device and inode, so through
// links too; "-" is standard input), or empty. Nothing is opened.
std::string sameFileAs(const std::string& output, const std::vector<std::string>& inputs);

// ---- Removal on signals ---------------------------------------------------------------------

// SIGINT, SIGTERM and SIGHUP remove what is registered (in this process only), end a child
// registered with cleanupChild, and then end the process by the same signal. SIGXFSZ is
// ignored, so a file size limit makes a write fail (and be reported) instead of killing.
void installCleanupHandlers();

// A flat folder (its entries and then itself) to remove on a signal (the outputs' own files
// are registered by OutputFile). Returns the slot for dropCleanup; throws OutputError when
// the table is full.
int registerCleanupFolder(const std::string& path);
void dropCleanup(int slot);
// A child process that is killed (and waited for) before the removal; 0: none.
void cleanupChild(pid_t pid);

// From now on a crash (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) of this process removes what
// is registered, prints "qnhost: " + message and the signal, and exits with status 1 (a fault
// of qnhost or of the plug-in). For commands that run a plug-in in this process.
void reportCrashes(const std::string& message);

}  // namespace qnhost
