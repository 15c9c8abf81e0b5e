#include "demo.h"
int runWaveshaperDemo(const std::string&) { return 0; }
