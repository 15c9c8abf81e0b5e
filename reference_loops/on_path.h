#pragma once
// Bare loops, floors and copy kernels on the instruction set the plug-ins loaded here run
// (qn_isa.h), built the way the modules build theirs: one source, and AVX2 and AVX-512
// copies that are marked routines calling the plain one. A ratio to a bare loop or a floor
// then compares code built for the same instruction set.
#include <memory>
#include <utility>

#include "qn_isa.h"
#include "rig.h"

namespace cmp {

// The path the plug-ins here run: QN_ISA's choice where the processor has it, else the
// widest it has (the plug-ins print the note when QN_ISA asks for what cannot run).
qn::isa::Path suitePath();

// The item of suitePath(): sse2 on SSE2, avx2 on AVX2, avx512 on AVX-512.
template <class T>
T onSuitePath(T sse2, T avx2, T avx512) {
    switch (suitePath()) {
        case qn::isa::kAvx512:
            return avx512;
        case qn::isa::kAvx2:
            return avx2;
        default:
            return sse2;
    }
}

// A plain function and its copies for each path; pick() gives suitePath()'s.
template <auto f>
struct OnPath;
template <class R, class... A, R (*f)(A...)>
struct OnPath<f> {
    using Fn = R (*)(A...);
    QN_ISA_AVX2 static R avx2(A... a) { return f(a...); }
    QN_ISA_AVX512 static R avx512(A... a) { return f(a...); }
    static Fn pick() { return onSuitePath<Fn>(f, &avx2, &avx512); }
};

// A rig around a loop body (a lambda whose calls the compiler can see, not a pointer),
// run on suitePath().
template <class Loop>
class PathLoopRig final : public Rig {
public:
    PathLoopRig(Loop loop, const float* out, float* fresh = nullptr)
        : loop_(std::move(loop)),
          out_(out),
          run_(onSuitePath<Run>(&PathLoopRig::plain, &PathLoopRig::avx2, &PathLoopRig::avx512)) {
        setFresh(fresh);
    }
    void run() override { (this->*run_)(); }
    const float* output() const override { return out_; }

private:
    using Run = void (PathLoopRig::*)();
    void plain() { loop_(); }
    QN_ISA_AVX2 void avx2() { loop_(); }
    QN_ISA_AVX512 void avx512() { loop_(); }

    Loop loop_;
    const float* out_;
    const Run run_;
};

template <class Loop>
std::unique_ptr<Rig> pathRig(Loop loop, const float* out, float* fresh = nullptr) {
    return std::make_unique<PathLoopRig<Loop>>(std::move(loop), out, fresh);
}

}  // namespace cmp
