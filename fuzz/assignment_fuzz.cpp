// qnhost's PIN=VALUE parser (--set, and the lines of automation files) on any text. A case
// passes when it throws the session's Error or names an input pin with a value that pin holds.
#include <cstdint>
#include <string>

#include "parser_plugin.h"
#include "session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const qnhost::session::PinValue v = qnhost::session::parseAssignment(qnfuzz::parserPlugin(), text);
        qnfuzz::checkValue(v.pin, v.value);
    } catch (const qnhost::session::Error&) {
        // A message for the user: what malformed text should give.
    }
    return 0;
}
