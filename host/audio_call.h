#pragma once
// A watch on the plug-in's audio routines: a tool that wants to know what the routine does
// (allocation, locking) sets the hook; the host calls enter and leave around every call of
// an audio routine, and leave and enter again around the host's own work when the routine
// calls back into it, so that only the plug-in's own doing falls between them.

namespace qn::host {

struct AudioCallHook {
    void (*enter)() = nullptr;
    void (*leave)() = nullptr;
};

// Null members: no watch (the default).
void setAudioCallHook(AudioCallHook hook);
// The hook in place, so that a watch set for a while can call it too and put it back.
AudioCallHook audioCallHook();

namespace detail {
extern AudioCallHook audioCallHook;
// Initial-exec: a library loaded at run time that links the host (the LV2 bridge) gets it in
// the static TLS block at load, not from malloc on a thread's first access, which would be
// an allocation on the audio thread.
extern thread_local int eventCallDepth __attribute__((tls_model("initial-exec")));
}

// Around a call into the audio routine.
class AudioCallScope {
public:
    AudioCallScope() {
        if (detail::audioCallHook.enter) detail::audioCallHook.enter();
    }
    ~AudioCallScope() {
        if (detail::audioCallHook.leave) detail::audioCallHook.leave();
    }
    AudioCallScope(const AudioCallScope&) = delete;
    AudioCallScope& operator=(const AudioCallScope&) = delete;
};

// Around a call into the generation-2 event entry: an audio call as well, which a watch may
// tell apart from the process routine (inEventCall).
class EventCallScope {
public:
    EventCallScope() { ++detail::eventCallDepth; }
    ~EventCallScope() { --detail::eventCallDepth; }
    EventCallScope(const EventCallScope&) = delete;
    EventCallScope& operator=(const EventCallScope&) = delete;

private:
    AudioCallScope audio_;
};

inline bool inEventCall() {
    return detail::eventCallDepth > 0;
}

// Around the host's work inside a callback from the audio routine.
class HostWorkScope {
public:
    HostWorkScope() {
        if (detail::audioCallHook.leave) detail::audioCallHook.leave();
    }
    ~HostWorkScope() {
        if (detail::audioCallHook.enter) detail::audioCallHook.enter();
    }
    HostWorkScope(const HostWorkScope&) = delete;
    HostWorkScope& operator=(const HostWorkScope&) = delete;
};

}  // namespace qn::host
