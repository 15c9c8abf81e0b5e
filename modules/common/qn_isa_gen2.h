#pragma once
// Generation 2: a member routine's entry built for each path, for SetSubProcess.
//
//   SetSubProcess(qn::isa::entry<&Module::Process>());
//
// On SSE2 it is the framework's own entry of Process; on AVX2 and AVX-512 the same entry
// with Process and everything it calls inlined and compiled for that instruction set.
#include "QNModule_base.h"
#include "qn_isa.h"

namespace qn::isa {

template <auto R>
QN_ISA_AVX2 void QN_CDECL entryOnAvx2(void* object, int32_t start, int32_t count) {
    QNProcessEntry<R>(object, start, count);
}
template <auto R>
QN_ISA_AVX512 void QN_CDECL entryOnAvx512(void* object, int32_t start, int32_t count) {
    QNProcessEntry<R>(object, start, count);
}

// The entry of R on this library's path.
template <auto R>
QNSubProcess entry() {
    return pick<QNSubProcess>(&QNProcessEntry<R>, &entryOnAvx2<R>, &entryOnAvx512<R>);
}
// The same where the routine is written for each path: Sse2 plain, Avx2 and Avx512 marked
// QN_ISA_AVX2 and QN_ISA_AVX512 (or routines that only call such).
template <auto Sse2, auto Avx2, auto Avx512>
QNSubProcess entry() {
    return pick<QNSubProcess>(&QNProcessEntry<Sse2>, &entryOnAvx2<Avx2>, &entryOnAvx512<Avx512>);
}

}  // namespace qn::isa
