#pragma once
// The instruction-set path a plug-in's routines run on in this process: a plug-in built with
// per-path routines (modules/common/qn_isa.h) chooses one when it loads, from the processor
// and QN_ISA, as choose does here; any other runs the one it was built with.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "qn_isa.h"

namespace qnhost {

struct IsaPath {
    std::string name;  // sse2, avx2, avx512; "as built" for a plug-in with one path
    std::string why;
};

inline IsaPath isaPathOf(const std::string& pluginPath) {
    std::ifstream file(pluginPath, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    // The mark every library with per-path routines carries (qn_isa_load.cpp).
    if (bytes.find(std::string("qn-isa: sse2 avx2 avx512\0", 25)) == std::string::npos)
        return {"as built", "the plug-in has one path"};
    const char* request = std::getenv("QN_ISA");
    const qn::isa::Path widest = qn::isa::best();
    char note[128];
    const qn::isa::Path path = qn::isa::choose(request, widest, note, sizeof note);
    if (note[0] != '\0') return {qn::isa::name(path), note};
    if (request != nullptr && request[0] != '\0')
        return {qn::isa::name(path), std::string("QN_ISA=") + request};
    return {
        qn::isa::name(path),
        "the widest this processor runs, chosen when it loads; QN_ISA=sse2|avx2|avx512 forces one"};
}

}  // namespace qnhost
