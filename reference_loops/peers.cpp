// The Faust peers, generated from the Faust libraries at build time (peers/*.dsp), on the
// same noise and with the same parameters as the modules they stand beside.
#include <cmath>
#include <memory>
#include <string>

#include "rig.h"

#include "peer_amp_follower_ar.h"
#include "peer_moog_vcf.h"
#include "peer_moog_vcf_audio.h"
#include "peer_transpose.h"

namespace cmp {
namespace {

template <class Dsp>
class PeerRig final : public Rig {
public:
    PeerRig(int32_t block, std::vector<std::vector<float>> inputs,
            std::initializer_list<std::pair<const char*, float>> controls)
        : dsp_(std::make_unique<Dsp>()), block_(block), in_(std::move(inputs)), out_(size_t(block)) {
        dsp_->init(44100);
        UI ui;
        dsp_->buildUserInterface(&ui);
        for (const auto& c : controls) *ui.zones.at(c.first) = c.second;
        for (auto& v : in_) inPtr_.push_back(v.data());
        outPtr_ = out_.data();
    }
    void run() override { dsp_->compute(block_, inPtr_.data(), &outPtr_); }
    const float* output() const override { return out_.data(); }

private:
    std::unique_ptr<Dsp> dsp_;  // some hold their delay lines inline: on the heap
    int32_t block_;
    std::vector<std::vector<float>> in_;
    std::vector<float*> inPtr_;
    std::vector<float> out_;
    float* outPtr_;

public:
    float* input(size_t i) { return in_[i].data(); }
};

// The ladder's cutoff 0.3 is p = 1.8 f - 0.8 f^2 = 0.468; moog_vcf's pole is
// p = 1 - 2 pi fr / SR, so the same section pole sits at fr = (1 - p) SR / (2 pi).
constexpr float kLadderPole = 1.8f * 0.3f - 0.8f * 0.3f * 0.3f;
const float kMoogHz = float((1.0 - kLadderPole) * 44100.0 / (2.0 * M_PI));

}  // namespace

MakeRig Peer::moogVcf(bool audioRate) {
    if (audioRate)
        return [](int32_t block) -> std::unique_ptr<Rig> {
            return std::make_unique<PeerRig<Peer_moog_vcf_audio>>(
                block,
                std::vector<std::vector<float>>{noise(block, 1), std::vector<float>(size_t(block), 0.5f),
                                                std::vector<float>(size_t(block), kMoogHz)},
                std::initializer_list<std::pair<const char*, float>>{});
        };
    return [](int32_t block) -> std::unique_ptr<Rig> {
        return std::make_unique<PeerRig<Peer_moog_vcf>>(
            block, std::vector<std::vector<float>>{noise(block, 1)},
            std::initializer_list<std::pair<const char*, float>>{{"res", 0.5f}, {"fr", kMoogHz}});
    };
}

// The follower's attack -0.4 and its release value as seconds (time = 2^(10 v - 6.67)).
MakeRig Peer::ampFollowerAr(float release) {
    return [release](int32_t block) -> std::unique_ptr<Rig> {
        auto rig = std::make_unique<PeerRig<Peer_amp_follower_ar>>(
            block, std::vector<std::vector<float>>{noise(block, 1)},
            std::initializer_list<std::pair<const char*, float>>{
                {"att", std::exp2(-4.0f - 6.6666665f)}, {"rel", std::exp2(10.0f * release - 6.6666665f)}});
        rig->setFresh(rig->input(0));
        return rig;
    };
}

MakeRig Peer::transpose() {
    return [](int32_t block) -> std::unique_ptr<Rig> {
        return std::make_unique<PeerRig<Peer_transpose>>(
            block, std::vector<std::vector<float>>{noise(block, 1)},
            std::initializer_list<std::pair<const char*, float>>{{"shift", 7.0f}});
    };
}

}  // namespace cmp
