// qnhost's automation-file parser on any text, at any sample rate a render may have. A case
// passes when the parser throws the session's Error or returns changes that each fall at a
// sample from 0 on, for an input pin, with a value that pin holds.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "parser_plugin.h"
#include "session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    static const double kRates[] = {1.0, 8000.0, 44100.0, 48000.0, 47999.98, 192000.0, 16777216.0};
    const double rate = kRates[in.ConsumeIntegralInRange<size_t>(0, sizeof kRates / sizeof kRates[0] - 1)];
    const std::string text = in.ConsumeRemainingBytesAsString();
    try {
        const auto changes = qnhost::session::parseAutomation(qnfuzz::parserPlugin(), text, rate, "fuzz");
        for (const qnhost::session::Automation& a : changes) {
            if (a.sample < 0) {
                std::fprintf(stderr, "a change at sample %lld\n", static_cast<long long>(a.sample));
                std::abort();
            }
            qnfuzz::checkValue(a.pin, a.value);
        }
    } catch (const qnhost::session::Error&) {
        // A message for the user: what malformed text should give.
    }
    return 0;
}
