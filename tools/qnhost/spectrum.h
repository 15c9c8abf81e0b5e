#pragma once
// Magnitude spectra through FFTW3, for frequency responses taken from rendered impulses.

#include <vector>

namespace qnhost {

struct Spectrum {
    std::vector<double> frequency;  // Hz, bins 1 .. N/2 (no DC bin, so a log axis can take it)
    std::vector<double> decibels;   // 20 log10 |X| / scale
};

// The magnitude response of an impulse response rendered for an impulse of height scale,
// zero-padded to the next power of two of at least its length. Empty for an empty input.
Spectrum magnitudeResponse(const std::vector<float>& impulseResponse, double sampleRate,
                           double scale = 1.0);

}  // namespace qnhost
