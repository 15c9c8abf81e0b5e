#include "audio_call.h"

namespace qnhost {

namespace detail {
AudioCallHook audioCallHook;
}

void setAudioCallHook(AudioCallHook hook) {
    detail::audioCallHook = hook;
}

}  // namespace qnhost
