#pragma once
// The registration text of a generation-3 library checked against the format
// (docs/registration-text.md), with every fault found reported by line.

#include <cstdint>
#include <string>
#include <vector>

namespace qnreg {

enum class PinKind { Audio, Int, Midi };

struct ChoiceItem {
    std::string label;
    int32_t value;
};

struct PinEntry {
    int line = 0;
    int32_t id = -1;
    std::string name;
    bool output = false;
    PinKind kind = PinKind::Audio;
    std::string defaultValue;         // empty when not given
    std::vector<ChoiceItem> choices;  // int pins with metadata
};

struct PluginEntry {
    int line = 0;
    std::string id;  // UTF-8
    std::string name;
    std::vector<PinEntry> pins;
};

struct CheckedText {
    std::vector<PluginEntry> plugins;
    std::vector<std::string> problems;  // "line N: what is wrong, and what to write"
};

// Parses and checks text. Problems do not stop the parse where the rest still makes sense.
// Read with the host library's reader (host/registration_text.h).
CheckedText parseRegistrationText(const std::string& text);

const char* kindName(PinKind kind);  // "float", "int", "midi"

}  // namespace qnreg
