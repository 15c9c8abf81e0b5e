#include "binary_probe.h"

#include <cstdio>
#include <cstring>
#include <vector>

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace qnreg {

namespace {

constexpr int32_t kBlockSize = 32;

#if !defined(_WIN32)
// Runs body in a child process with its standard error captured; returns the child's
// exit code, or -1 when it was stopped by a signal (an abort from a failed check).
template <class Body>
int inChild(Body body, std::string* stderrText) {
    std::fflush(nullptr);
    int fds[2];
    if (pipe(fds) != 0) return -2;
    const pid_t pid = fork();
    if (pid < 0) return -2;
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], 2);
        _exit(body());
    }
    close(fds[1]);
    char chunk[512];
    ssize_t n;
    while ((n = read(fds[0], chunk, sizeof chunk)) > 0) stderrText->append(chunk, n);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
#endif

}  // namespace

std::u16string toUtf16(const std::string& s) {
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = s[i];
        char32_t cp;
        int extra;
        if (c < 0x80) {
            cp = c;
            extra = 0;
        } else if ((c >> 5) == 6) {
            cp = c & 0x1F;
            extra = 1;
        } else if ((c >> 4) == 14) {
            cp = c & 0x0F;
            extra = 2;
        } else {
            cp = c & 0x07;
            extra = 3;
        }
        ++i;
        for (int k = 0; k < extra && i < s.size(); ++k, ++i) cp = (cp << 6) | (s[i] & 0x3F);
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

ModuleProbe probeModule(qn::host::Gen3Plugin& plugin, const std::string& uniqueId,
                        const std::set<int32_t>& ids) {
    ModuleProbe probe;
    const std::u16string id = toUtf16(uniqueId);
    {
        auto instance = plugin.createInstance(id, kBlockSize, 44100.0f, &probe.createResult);
        if (!instance) return probe;
    }
    probe.created = true;

#if !defined(_WIN32)
    // A block of no samples is an error only a library with checks reports; without checks
    // the framework runs the routine over nothing.
    {
        std::string text;
        const int code = inChild(
            [&] {
                auto instance = plugin.createInstance(id, kBlockSize);
                if (!instance) return 3;
                instance->open();
                instance->plugin()->process(0, nullptr);
                return 0;
            },
            &text);
        probe.checksBuild = code == -1 && text.find("count > 0") != std::string::npos;
    }
    for (int32_t pinId : ids) {
        PinProbe& pin = probe.pins[pinId];
        const int code = inChild(
            [&] {
                auto instance = plugin.createInstance(id, kBlockSize);
                if (!instance) return 3;
                instance->open();
                std::vector<float> buffer(kBlockSize);
                return instance->setBuffer(pinId, buffer.data()) == qnmp::MP_OK ? 0 : 1;
            },
            &pin.text);
        if (code == 0)
            pin.answer = BufferAnswer::Accepted;
        else if (code == 1)
            pin.answer = BufferAnswer::Refused;
        else if (pin.text.find("Control-rate pins_ don't have a buffer") != std::string::npos)
            pin.answer = BufferAnswer::ControlStop;
        else if (pin.text.find("MIDI pins_ don't have a buffer") != std::string::npos)
            pin.answer = BufferAnswer::MidiStop;
        else
            pin.answer = BufferAnswer::OtherStop;
    }
#else
    // Without a way to survive a stopped library only the buffer answers are taken, and only
    // where no check can stop: the caller passes audio pin ids alone.
    for (int32_t pinId : ids) {
        auto instance = plugin.createInstance(id, kBlockSize);
        instance->open();
        std::vector<float> buffer(kBlockSize);
        probe.pins[pinId].answer = instance->setBuffer(pinId, buffer.data()) == qnmp::MP_OK
                                       ? BufferAnswer::Accepted
                                       : BufferAnswer::Refused;
    }
#endif

    // Graph start with a buffer on every id that took one: each output announces itself,
    // an audio output by streaming, a control output by its value.
    std::vector<int32_t> buffered;
    for (const auto& [pinId, pin] : probe.pins)
        if (pin.answer == BufferAnswer::Accepted) buffered.push_back(pinId);
    std::string error;
    auto instance = plugin.openInstance(id, buffered, kBlockSize, 44100.0f, &error);
    if (!instance) {
        probe.failure = error;
        return probe;
    }
    qn::host::Gen3EventList events;
    events.graphStart(0);
    instance->process(kBlockSize, events);
    for (const qn::host::Gen3HostCall& call : instance->calls()) {
        if (call.kind == qn::host::Gen3HostCall::Kind::SetPinStreaming && call.isStreaming)
            probe.audioOutputs.insert(call.pinId);
        else if (call.kind == qn::host::Gen3HostCall::Kind::SetPin)
            probe.controlOutputs.emplace(call.pinId, static_cast<int32_t>(call.data.size()));
    }
    return probe;
}

}  // namespace qnreg
