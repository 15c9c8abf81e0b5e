/*
 * Turns a rendered impulse response into decibel levels per frequency with one real-input FFTW
 * transform, planned, run and destroyed within each call.
 */
#include "spectrum.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace qnhost {

Spectrum magnitudeResponse(const std::vector<float>& impulseResponse, double sampleRate,
                           double scale) {
    Spectrum spectrum;
    if (impulseResponse.empty()) return spectrum;
    size_t n = 1;
    while (n < impulseResponse.size()) n <<= 1;
    // A single sample would leave n at 1 and the bin loop empty; two points give one bin, at half
    // the sample rate.
    n = std::max<size_t>(n, 2);

    struct FftwFree {
        void operator()(void* p) const { fftw_free(p); }
    };
    std::unique_ptr<double, FftwFree> in(static_cast<double*>(fftw_malloc(sizeof(double) * n)));
    std::unique_ptr<fftw_complex, FftwFree> out(
        static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * (n / 2 + 1))));
    fftw_plan plan = fftw_plan_dft_r2c_1d(static_cast<int>(n), in.get(), out.get(), FFTW_ESTIMATE);
    // fftw_malloc leaves memory uninitialised, so the padding after the response must be cleared
    // before the transform reads it.
    std::fill(in.get(), in.get() + n, 0.0);
    std::copy(impulseResponse.begin(), impulseResponse.end(), in.get());
    fftw_execute(plan);
    fftw_destroy_plan(plan);

    // Keeps log10 away from zero: a silent bin reads -240 dB, not minus infinity.
    const double floor = 1e-12;
    for (size_t k = 1; k <= n / 2; ++k) {
        const double re = out.get()[k][0], im = out.get()[k][1];
        const double magnitude = std::sqrt(re * re + im * im) / scale;
        // At 48000 Hz and n = 1024, bins run from 46.875 Hz to 24000 Hz.
        spectrum.frequency.push_back(sampleRate * static_cast<double>(k) / static_cast<double>(n));
        spectrum.decibels.push_back(20.0 * std::log10(std::max(magnitude, floor)));
    }
    return spectrum;
}

}  // namespace qnhost
