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

// A file read as it goes, for files longer than memory.
class AudioReader {
public:
    // Opens the file and reads its header. Throws Error(Unreadable).
    explicit AudioReader(const std::string& path);
    ~AudioReader();
    AudioReader(const AudioReader&) = delete;
    AudioReader& operator=(const AudioReader&) = delete;

    const std::string& path() const { return path_; }
    float sampleRate() const { return sampleRate_; }
    int channels() const { return channels_; }
    int64_t frames() const { return frames_; }
    // The next frames, at most n, into channel(c)[0, returned). Throws Error(Unreadable).
    int64_t read(int64_t n);
    const std::vector<float>& channel(int c) const { return channelData_[size_t(c)]; }
    // The same, left as the file holds them: frame i's channel c at interleaved()[i *
    // channels() + c]; n frames, those past the returned count 0.
    int64_t readInterleaved(int64_t n);
    const float* interleaved() const { return interleaved_.data(); }

private:
    std::string path_;
    void* file_ = nullptr;  // SNDFILE
    float sampleRate_ = 0.0f;
    int channels_ = 0;
    int64_t frames_ = 0;
    std::vector<float> interleaved_;
    std::vector<std::vector<float>> channelData_;
};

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

// The same, written as it goes: the temporary file beside path becomes path on commit()
// and is removed if the writer dies before that.
class AudioWriter {
public:
    AudioWriter(const std::string& path, float sampleRate, int channels,
                SampleFormat format = SampleFormat::Default);
    ~AudioWriter();
    AudioWriter(const AudioWriter&) = delete;
    AudioWriter& operator=(const AudioWriter&) = delete;

    // n frames from each channel's pointer.
    void write(const std::vector<const float*>& channels, int64_t n);
    // n frames of interleaved samples, as many channels each as the file has.
    void writeInterleaved(const float* frames, int64_t n);
    void commit();

private:
    [[noreturn]] void fail(const std::string& why);

    std::string path_;
    std::string temp_;
    void* file_ = nullptr;  // SNDFILE
    int channels_ = 0;
    std::vector<float> interleaved_;
};

}  // namespace qnhost::session
