#pragma once
// "-" as a file name: standard input read into a private temporary file (readers need a
// length known before the render and may seek), and standard output fed from one once the
// file is complete (so a WAV header carries its true length). The temporary folder goes with
// the object, whatever happens.

#include <string>

namespace qnhost::session {

// A private folder under $TMPDIR (or /tmp), removed with everything in it.
class TemporaryFolder {
public:
    TemporaryFolder();  // throws Error(Unwritable)
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Copies all of standard input into a file of the folder and returns its path. Throws
// Error(Usage) when standard input is a terminal, Error(Unreadable) when it cannot be read.
std::string copyStandardInput(const TemporaryFolder& folder);

// Refuses (Error(Usage)) a terminal as standard output, before any work.
void checkStandardOutput();

// Sends the file's bytes to standard output. Throws Error(Unwritable) when standard output
// does not take them (a closed pipe, a full disk).
void sendToStandardOutput(const std::string& path);

}  // namespace qnhost::session
