#include "audio_call.h"

namespace qn::host {

namespace detail {
AudioCallHook audioCallHook;
thread_local int eventCallDepth = 0;
}

void setAudioCallHook(AudioCallHook hook) {
    detail::audioCallHook = hook;
}

AudioCallHook audioCallHook() {
    return detail::audioCallHook;
}

}  // namespace qn::host
