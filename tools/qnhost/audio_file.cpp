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

class SndFile {
public:
    explicit SndFile(SNDFILE* f) : f_(f) {}
    ~SndFile() {
        if (f_) sf_close(f_);
    }
    SNDFILE* get() const { return f_; }
    int close() {
        const int r = f_ ? sf_close(f_) : 0;
        f_ = nullptr;
        return r;
    }

private:
    SNDFILE* f_;
};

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

AudioData readAudio(const std::string& path) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        throw Error(Status::Unreadable, "cannot read " + path + ": it is a folder, not an audio file");
    SF_INFO info{};
    SndFile file(sf_open(path.c_str(), SFM_READ, &info));
    if (!file.get())
        throw Error(Status::Unreadable, "cannot read " + path + ": " + sf_strerror(nullptr) +
                                            " (give a readable WAV, AIFF, FLAC or other file libsndfile reads)");
    AudioData audio;
    audio.sampleRate = static_cast<float>(info.samplerate);
    const int channels = info.channels;
    audio.channels.assign(size_t(channels), {});
    std::vector<float> block(size_t(4096) * size_t(channels));
    for (;;) {
        const sf_count_t got = sf_readf_float(file.get(), block.data(), 4096);
        if (got <= 0) break;
        for (int c = 0; c < channels; ++c)
            for (sf_count_t i = 0; i < got; ++i) audio.channels[size_t(c)].push_back(block[size_t(i * channels + c)]);
    }
    if (sf_error(file.get()) != SF_ERR_NO_ERROR)
        throw Error(Status::Unreadable, "cannot read " + path + ": " + sf_strerror(file.get()));
    return audio;
}

void writeAudio(const std::string& path, const AudioData& audio, SampleFormat format) {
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
    if (audio.channels.empty())
        throw Error(Status::Usage, "nothing to write to " + path + ": the plug-in has no audio outputs");
    SF_INFO info{};
    info.samplerate = static_cast<int>(audio.sampleRate + 0.5f);
    info.channels = static_cast<int>(audio.channels.size());
    info.format = container->major | sub;
    if (!sf_format_check(&info))
        throw Error(Status::Usage, path + ": this container cannot hold that sample format; choose another --format or extension");

    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        throw Error(Status::Unwritable, "cannot write " + path + ": it is a folder; give a file name");
    // Beside the target, so the rename stays on one file system and is atomic.
    std::string temp = path + ".XXXXXX";
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0)
        throw Error(Status::Unwritable, "cannot write " + path + ": " + std::strerror(errno) +
                                            " (check that its folder exists and is writable)");
    temp = name.data();
    // mkstemp makes the file private; the result gets the permissions any new file gets.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    auto fail = [&](const std::string& why) {
        std::remove(temp.c_str());
        throw Error(Status::Unwritable, "cannot write " + path + ": " + why);
    };
    SndFile file(sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE));
    if (!file.get()) {
        const std::string why = sf_strerror(nullptr);
        close(fd);
        fail(why);
    }
    if (sub != SF_FORMAT_FLOAT && sub != SF_FORMAT_DOUBLE) sf_command(file.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);
    const size_t channels = audio.channels.size();
    const int64_t frames = audio.frames();
    std::vector<float> block(size_t(4096) * channels);
    for (int64_t pos = 0; pos < frames; pos += 4096) {
        const int64_t n = std::min<int64_t>(4096, frames - pos);
        for (int64_t i = 0; i < n; ++i)
            for (size_t c = 0; c < channels; ++c) block[size_t(i) * channels + c] = audio.channels[c][size_t(pos + i)];
        if (sf_writef_float(file.get(), block.data(), n) != n) fail(sf_strerror(file.get()));
    }
    if (file.close() != 0) fail("the file could not be finished (disk full?)");
    if (std::rename(temp.c_str(), path.c_str()) != 0) fail(std::strerror(errno));
}

}  // namespace qnhost::session
