#pragma once
// qnhost is built on the host library: inside the tool its names need no qualification.
#include "any_plugin.h"

namespace qnhost {
using namespace qn::host;
}  // namespace qnhost
