#pragma once
// Runs a program with an argument vector and collects its exit status and output.
#include <filesystem>
#include <string>
#include <vector>

struct ProgramRun {
    int status = -1;  // exit status, or -1 when it did not exit normally
    std::string out, err;
};

ProgramRun runProgram(const std::vector<std::string>& argv,
                      const std::vector<std::string>& extraEnvironment = {});

// A file's bytes; empty when it cannot be read.
std::string slurp(const std::filesystem::path& path);

// A fresh, empty folder under the system's temporary folder; removed by the caller.
std::string makeTempFolder(const std::string& stem);
