#pragma once
// "-" as a file name: standard input is read as a stream (see AudioReader), and standard
// output is fed from a private temporary file once that is complete (so a WAV header carries
// its true length). The temporary folder goes with the object, whatever happens.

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

// Refuses (Error(Usage)) a terminal as standard input for "-i -", before any work.
void checkStandardInput();

// Refuses (Error(Usage)) a terminal as standard output, before any work.
void checkStandardOutput();

// Sends the file's bytes to standard output. Throws Error(Unwritable) when standard output
// does not take them (a closed pipe, a full disk).
void sendToStandardOutput(const std::string& path);

}  // namespace qnhost::session
