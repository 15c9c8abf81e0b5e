#include "audio_file.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "session.h"

namespace qnhost::session {

namespace {

std::string extensionOf(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

struct Container {
    const char* extension;
    int major;
    int defaultSub;
};

const Container kContainers[] = {
    {".wav", SF_FORMAT_WAV, SF_FORMAT_FLOAT},    {".aif", SF_FORMAT_AIFF, SF_FORMAT_FLOAT},
    {".aiff", SF_FORMAT_AIFF, SF_FORMAT_FLOAT},  {".caf", SF_FORMAT_CAF, SF_FORMAT_FLOAT},
    {".au", SF_FORMAT_AU, SF_FORMAT_FLOAT},      {".snd", SF_FORMAT_AU, SF_FORMAT_FLOAT},
    {".w64", SF_FORMAT_W64, SF_FORMAT_FLOAT},    {".rf64", SF_FORMAT_RF64, SF_FORMAT_FLOAT},
    {".flac", SF_FORMAT_FLAC, SF_FORMAT_PCM_24}, {".ogg", SF_FORMAT_OGG, SF_FORMAT_VORBIS},
};

const Container* containerFor(const std::string& path) {
    const std::string ext = extensionOf(path);
    for (const Container& c : kContainers)
        if (ext == c.extension) return &c;
    return nullptr;
}

}  // namespace

const char* const kAudioExtensionsHelp =
    ".wav .aif .aiff .caf .au .snd .w64 .rf64 (32-bit float unless --format says otherwise), "
    ".flac (24-bit), .ogg (Vorbis)";

bool knownAudioExtension(const std::string& path) {
    return containerFor(path) != nullptr;
}

bool parseSampleFormat(const std::string& text, SampleFormat* format) {
    static const struct {
        const char* name;
        SampleFormat format;
    } names[] = {{"float", SampleFormat::Float}, {"double", SampleFormat::Double},
                 {"pcm16", SampleFormat::Pcm16}, {"pcm24", SampleFormat::Pcm24},
                 {"pcm32", SampleFormat::Pcm32}};
    for (const auto& n : names)
        if (text == n.name) {
            *format = n.format;
            return true;
        }
    return false;
}

AudioReader::AudioReader(const std::string& path) : path_(path) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        throw Error(Status::Unreadable, "cannot read " + path + ": it is a folder, not an audio file");
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f)
        throw Error(Status::Unreadable, "cannot read " + path + ": " + sf_strerror(nullptr) +
                                            " (give a readable WAV, AIFF, FLAC or other file libsndfile reads)");
    file_ = f;
    sampleRate_ = static_cast<float>(info.samplerate);
    channels_ = info.channels;
    frames_ = info.frames;
    if (frames_ < 0 || frames_ == SF_COUNT_MAX) {
        sf_close(f);
        file_ = nullptr;
        throw Error(Status::Unreadable, "cannot read " + path + ": its length is unknown; give a file, not a stream");
    }
    channelData_.assign(size_t(channels_), {});
}

AudioReader::~AudioReader() {
    if (file_) sf_close(static_cast<SNDFILE*>(file_));
}

int64_t AudioReader::readInterleaved(int64_t n) {
    auto* f = static_cast<SNDFILE*>(file_);
    interleaved_.resize(size_t(n) * size_t(channels_));
    int64_t got = 0;
    while (got < n) {
        const sf_count_t r = sf_readf_float(f, interleaved_.data() + got * channels_, n - got);
        if (r <= 0) break;
        got += r;
    }
    if (sf_error(f) != SF_ERR_NO_ERROR) throw Error(Status::Unreadable, "cannot read " + path_ + ": " + sf_strerror(f));
    std::fill(interleaved_.begin() + got * channels_, interleaved_.end(), 0.0f);
    return got;
}

int64_t AudioReader::read(int64_t n) {
    const int64_t got = readInterleaved(n);
    for (int c = 0; c < channels_; ++c) {
        std::vector<float>& d = channelData_[size_t(c)];
        d.resize(size_t(got));
        for (int64_t i = 0; i < got; ++i) d[size_t(i)] = interleaved_[size_t(i * channels_ + c)];
    }
    return got;
}

AudioData readAudio(const std::string& path) {
    AudioReader reader(path);
    AudioData audio;
    audio.sampleRate = reader.sampleRate();
    audio.channels.assign(size_t(reader.channels()), {});
    for (;;) {
        const int64_t got = reader.read(65536);
        if (got <= 0) break;
        for (int c = 0; c < reader.channels(); ++c)
            audio.channels[size_t(c)].insert(audio.channels[size_t(c)].end(), reader.channel(c).begin(),
                                             reader.channel(c).begin() + got);
    }
    return audio;
}

AudioWriter::AudioWriter(const std::string& path, float sampleRate, int channels, SampleFormat format)
    : path_(path), channels_(channels) {
    const Container* container = containerFor(path);
    if (container == nullptr)
        throw Error(Status::Usage, "cannot tell the audio format of " + path + " from its extension; use one of " +
                                       kAudioExtensionsHelp);
    int sub = container->defaultSub;
    switch (format) {
        case SampleFormat::Default: break;
        case SampleFormat::Float: sub = SF_FORMAT_FLOAT; break;
        case SampleFormat::Double: sub = SF_FORMAT_DOUBLE; break;
        case SampleFormat::Pcm16: sub = SF_FORMAT_PCM_16; break;
        case SampleFormat::Pcm24: sub = SF_FORMAT_PCM_24; break;
        case SampleFormat::Pcm32: sub = SF_FORMAT_PCM_32; break;
    }
    if (channels < 1) throw Error(Status::Usage, "nothing to write to " + path + ": the plug-in has no audio outputs");
    SF_INFO info{};
    info.samplerate = static_cast<int>(sampleRate + 0.5f);
    info.channels = channels;
    info.format = container->major | sub;
    if (!sf_format_check(&info))
        throw Error(Status::Usage,
                    path + ": this container cannot hold that sample format; choose another --format or extension");
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        throw Error(Status::Unwritable, "cannot write " + path + ": it is a folder; give a file name");
    // Beside the target, so the rename stays on one file system and is atomic.
    std::string pattern = path + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0)
        throw Error(Status::Unwritable, "cannot write " + path + ": " + std::strerror(errno) +
                                            " (check that its folder exists and is writable)");
    temp_ = name.data();
    // mkstemp makes the file private; the result gets the permissions any new file gets.
    const mode_t mask = umask(0);
    umask(mask);
    if (fchmod(fd, 0666 & ~mask) != 0) {
        // Keeps the private permissions; nothing else is wrong.
    }
    SNDFILE* f = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
    if (!f) {
        const std::string why = sf_strerror(nullptr);
        close(fd);
        fail(why);
    }
    file_ = f;
    if (sub != SF_FORMAT_FLOAT && sub != SF_FORMAT_DOUBLE) sf_command(f, SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

AudioWriter::~AudioWriter() {
    if (file_) sf_close(static_cast<SNDFILE*>(file_));
    if (!temp_.empty()) std::remove(temp_.c_str());
}

void AudioWriter::fail(const std::string& why) {
    if (file_) sf_close(static_cast<SNDFILE*>(file_));
    file_ = nullptr;
    if (!temp_.empty()) std::remove(temp_.c_str());
    temp_.clear();
    throw Error(Status::Unwritable, "cannot write " + path_ + ": " + why);
}

void AudioWriter::write(const std::vector<const float*>& channels, int64_t n) {
    if (!file_ || n <= 0) return;
    if (channels_ == 1 && !channels.empty()) return writeInterleaved(channels[0], n);
    interleaved_.resize(size_t(n) * size_t(channels_));
    for (int c = 0; c < channels_; ++c) {
        float* to = interleaved_.data() + c;
        if (size_t(c) < channels.size()) {
            const float* from = channels[size_t(c)];
            for (int64_t i = 0; i < n; ++i) to[size_t(i * channels_)] = from[i];
        } else {
            for (int64_t i = 0; i < n; ++i) to[size_t(i * channels_)] = 0.0f;
        }
    }
    writeInterleaved(interleaved_.data(), n);
}

void AudioWriter::writeInterleaved(const float* frames, int64_t n) {
    if (!file_ || n <= 0) return;
    auto* f = static_cast<SNDFILE*>(file_);
    if (sf_writef_float(f, frames, n) != n) fail(sf_strerror(f));
}

void AudioWriter::commit() {
    if (!file_) return;
    const int closed = sf_close(static_cast<SNDFILE*>(file_));
    file_ = nullptr;
    if (closed != 0) fail("the file could not be finished (disk full?)");
    if (std::rename(temp_.c_str(), path_.c_str()) != 0) fail(std::strerror(errno));
    temp_.clear();
}

void writeAudio(const std::string& path, const AudioData& audio, SampleFormat format) {
    AudioWriter writer(path, audio.sampleRate, int(audio.channels.size()), format);
    std::vector<const float*> channels;
    for (const auto& c : audio.channels) channels.push_back(c.data());
    writer.write(channels, audio.frames());
    writer.commit();
}

}  // namespace qnhost::session
