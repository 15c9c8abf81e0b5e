#include "demo.h"
int runPeakFollowerDemo(const std::string&) { return 0; }
