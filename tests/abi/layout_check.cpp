// Compiled with -m64 and -m32: every framework header must hold its layout assertions.
#include <cstdint>

#include "QNGUI_base.h"
#include "QNModule_base.h"
#include "QNPin.h"
#include "mp_sdk_audio.h"
#include "mp_sdk_common.h"

static_assert(sizeof(void*) == 4 || sizeof(void*) == 8, "32-bit or 64-bit target");
