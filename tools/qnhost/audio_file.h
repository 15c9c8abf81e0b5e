#pragma once
// Audio files through libsndfile, for the qnhost commands and anything built on the session.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qnhost {
class OutputFile;
}

namespace qnhost::session {

// Samples read from a file or written at a time (1 MiB of floats), all its channels together:
// larger reads and writes than this save little more.
constexpr int64_t kChunkSamples = int64_t(1) << 18;

struct AudioData {
    float sampleRate = 44100.0f;
    std::vector<std::vector<float>> channels;  // equal lengths
    int64_t frames() const { return channels.empty() ? 0 : int64_t(channels.front().size()); }
};

// Reads every channel. Throws Error(Unreadable) naming the file and the reason, or
// Error(Truncated) for a file that ends before its header says.
AudioData readAudio(const std::string& path);

// A file read as it goes, for files longer than memory. A file (a seekable input) that holds
// fewer frames than its header gives is an error (Truncated), at the open where the header
// says how long its data is, else at the read that finds the end. A stream (a pipe, "-" for
// standard input) cannot be checked against its header: where it ends early, frames()
// becomes what arrived and ended() tells so.
class AudioReader {
public:
    // Opens the file and reads its header. Throws Error(Unreadable) or Error(Truncated).
    explicit AudioReader(const std::string& path);
    ~AudioReader();
    AudioReader(const AudioReader&) = delete;
    AudioReader& operator=(const AudioReader&) = delete;

    const std::string& path() const { return path_; }
    float sampleRate() const { return sampleRate_; }
    int channels() const { return channels_; }
    int64_t frames() const { return frames_; }
    bool stream() const { return stream_; }
    // A stream that ended before the frames its header gave (headerFrames()).
    bool ended() const { return ended_; }
    int64_t headerFrames() const { return headerFrames_; }
    // The next frames, at most n, into channel(c)[0, returned). Throws Error(Unreadable) or
    // Error(Truncated).
    int64_t read(int64_t n);
    const std::vector<float>& channel(int c) const { return channelData_[size_t(c)]; }
    // The same, left as the file holds them: frame i's channel c at interleaved()[i *
    // channels() + c], for i below the returned count.
    int64_t readInterleaved(int64_t n);
    const float* interleaved() const { return interleaved_.data(); }

private:
    std::string path_;
    void* file_ = nullptr;  // SNDFILE
    float sampleRate_ = 0.0f;
    int channels_ = 0;
    int64_t frames_ = 0;
    int64_t headerFrames_ = 0;
    int64_t position_ = 0;
    bool stream_ = false;
    bool ended_ = false;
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

// Fails early, before a long render, when the output cannot be written there (its folder
// missing or read-only, a folder in its place). Throws Error(Unwritable).
void checkWritable(const std::string& path);

// An audio output named on the command line, checked before anything runs: checkWritable,
// then an extension we write, else Error(Usage) listing them, with alsoAccepted after the
// list (", or - for ..." where a command takes more).
void checkAudioOutput(const std::string& path, const std::string& alsoAccepted = "");

// Writes to a temporary file beside path and renames it into place (qnhost/output_file.h),
// so a failure never leaves a half-written file; a FIFO or device is written in place.
// Throws Error(Unwritable) or Error(Usage) for an extension or format libsndfile cannot
// write.
void writeAudio(const std::string& path, const AudioData& audio,
                SampleFormat format = SampleFormat::Default);

// The same, written as it goes: the temporary file beside path becomes path on commit()
// and is removed if the writer dies before that (or the process ends by a signal).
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
    std::unique_ptr<OutputFile> out_;
    void* file_ = nullptr;  // SNDFILE
    int channels_ = 0;
    std::vector<float> interleaved_;
};

}  // namespace qnhost::session
