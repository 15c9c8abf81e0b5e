#pragma once
// placeholder
namespace qnmp {
struct MpToolchain { const char* format; int version; };
extern const MpToolchain kPluginToolchain;
}
#define QN_MP_BUILDING_TOOLCHAIN "GCC Compiler V%d", (__GNUC__ * 100 + __GNUC_MINOR__)
