/*
 * Keeps the hook shared by all threads and each thread's event depth.
 */
#include "audio_call.h"

namespace qnhost {

namespace detail {
AudioCallHook audioCallHook;
thread_local int eventCallDepth = 0;
}

void setAudioCallHook(AudioCallHook hook) {
    detail::audioCallHook = hook;
}

}  // namespace qnhost
