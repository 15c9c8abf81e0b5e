#pragma once
// Audio files through libsndfile, for the qnhost commands and anything built on the session.

#include <cstdint>
#include <string>
#include <vector>

namespace qnhost::session {

struct AudioData {
    float sampleRate = 44100.0f;
    std::vector<std::vector<float>> channels;  // equal lengths
    int64_t frames() const { return channels.empty() ? 0 : int64_t(channels.front().size()); }
};

// Reads every channel. Throws Error(Unreadable) naming the file and the reason.
AudioData readAudio(const std::string& path);

// Sample encodings for writing; Default is 32-bit float where the container has it
// (WAV, AIFF, CAF, AU, W64, RF64), else 24-bit integers (FLAC) or Vorbis (OGG).
enum class SampleFormat { Default, Float, Double, Pcm16, Pcm24, Pcm32 };
// "float", "double", "pcm16", "pcm24", "pcm32"; false for anything else.
bool parseSampleFormat(const std::string& text, SampleFormat* format);
// Whether the file name's extension names a container we write.
bool knownAudioExtension(const std::string& path);
extern const char* const kAudioExtensionsHelp;

// Writes to a temporary file beside path and renames it into place, so a failure never
// leaves a half-written file. Throws Error(Unwritable) or Error(Usage) for an extension or
// format libsndfile cannot write.
void writeAudio(const std::string& path, const AudioData& audio,
                SampleFormat format = SampleFormat::Default);

}  // namespace qnhost::session
