// Control pins whose value type does not fit their datatype do not compile. Compiled with
// QN_PIN_CASE set to one row of tests/gen3/CMakeLists.txt; case 0 is the right way.
#include "mp_sdk_audio.h"

using namespace qnmp;

class Module : public MpBase {
public:
    explicit Module(IMpUnknown* host) : MpBase(host) { initializePin(0, pin); }

private:
#if QN_PIN_CASE == 0
    MpControlPin<int, MP_IN, MP_INT32> pin;
#elif QN_PIN_CASE == 1
    MpControlPin<float, MP_IN, MP_AUDIO> pin;
#elif QN_PIN_CASE == 2
    MpControlPin<int, MP_IN, MP_MIDI> pin;
#elif QN_PIN_CASE == 3
    MpControlPin<float, MP_IN, MP_INT32> pin;
#elif QN_PIN_CASE == 4
    MpControlPin<short, MP_OUT, MP_INT32> pin;
#endif
};

Module* make(IMpUnknown* host) {
    return new Module(host);
}
