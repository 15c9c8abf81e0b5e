#pragma once
// Which channel of which input file feeds which pin, decided in one place for every program
// that feeds files through the session:
//   - files feed the signal inputs (the module record's; a plug-in without a record: every
//     audio input in pin order), never a setting, unless maps say so (then only those pins);
//   - channel k is meant for signal input k; a signal input given a value stays static at it,
//     and the channel meant for it feeds nothing (it never moves on to another pin);
//   - files with more channels than the module has signal inputs run one instance per
//     channel (per channel), each fed as from a mono file; the output channels are then each
//     instance's outputs in turn;
//   - a mono file into a module whose signal inputs are one signal's channels (the record's
//     pins.stereo) feeds each of them.
// What a user may not have meant comes back as notes and warnings, one line each.

#include <cstddef>
#include <string>
#include <vector>

#include "module_record.h"
#include "session.h"

namespace qnhost::session {

struct FileChannel {
    size_t file = 0;  // index into the request's files
    int channel = 0;  // from 0
};

struct InputFile {
    std::string name;  // as the user wrote it ("-": standard input)
    int channels = 0;
};

struct PinFeed {
    int32_t pin = 0;
    FileChannel source;
};

enum class PerChannel { Auto, On, Off };

struct RoutingRequest {
    std::vector<InputFile> files;
    std::vector<PinFeed> maps;    // given: exactly these pins are fed
    std::vector<PinValue> values;  // static values (--set)
    PerChannel perChannel = PerChannel::Auto;  // Auto: on for more channels than signal inputs
};

struct Routing {
    std::vector<std::vector<PinFeed>> instances;  // the feeds of each instance; at least one
    bool perChannel = false;
    std::vector<std::string> notes;     // how the files were spread, when it is not one to one
    Warnings warnings;                  // channels that feed no pin

    std::vector<int32_t> fedPins() const;  // every pin some instance feeds from a file
};

// Throws Error(Usage) for maps together with PerChannel::On.
Routing routeFiles(const PluginDescription& plugin, const qn::host::ModuleRecord* record,
                   const RoutingRequest& request);

// "in.wav:2", as --map writes a channel (from 1).
std::string channelName(const std::vector<InputFile>& files, FileChannel source);

}  // namespace qnhost::session
