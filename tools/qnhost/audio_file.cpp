#include "audio_file.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "output_file.h"
#include "session.h"
#include "text.h"

namespace qnhost::session {

namespace {

std::string extensionOf(const std::string& path) {
    return lower(std::filesystem::path(path).extension().string());
}

// Ties an extension to a libsndfile container type and the sample encoding used when the caller
// asks for Default.
struct Container {
    const char* extension;
    int major;
    int defaultSub;
};

// FLAC has no float encoding, so it defaults to 24-bit integers. A new entry here also has to be
// added to kAudioExtensionsHelp, which is written by hand.
const Container kContainers[] = {
    {".wav", SF_FORMAT_WAV, SF_FORMAT_FLOAT},    {".aif", SF_FORMAT_AIFF, SF_FORMAT_FLOAT},
    {".aiff", SF_FORMAT_AIFF, SF_FORMAT_FLOAT},  {".caf", SF_FORMAT_CAF, SF_FORMAT_FLOAT},
    {".au", SF_FORMAT_AU, SF_FORMAT_FLOAT},      {".snd", SF_FORMAT_AU, SF_FORMAT_FLOAT},
    {".w64", SF_FORMAT_W64, SF_FORMAT_FLOAT},    {".rf64", SF_FORMAT_RF64, SF_FORMAT_FLOAT},
    {".flac", SF_FORMAT_FLAC, SF_FORMAT_PCM_24}, {".ogg", SF_FORMAT_OGG, SF_FORMAT_VORBIS},
};

// Points into the static table, so the result stays valid and isn't freed. Null means an unknown
// extension or none.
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

// Names must match exactly, in lower case. On false, *format is left as it was. Default has no
// name here, so it can't be chosen by text.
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

namespace {

// Bytes per frame of the sample encodings whose size the data chunk tells exactly.
int bytesPerSample(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_ULAW:
        case SF_FORMAT_ALAW: return 1;
        case SF_FORMAT_PCM_16: return 2;
        case SF_FORMAT_PCM_24: return 3;
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_FLOAT: return 4;
        case SF_FORMAT_DOUBLE: return 8;
        default: return 0;
    }
}

// The frames the header's data chunk gives, where libsndfile tells its size (WAV, AIFF);
// -1 where it does not, or where the size is the mark a writer that could not seek leaves.
int64_t headerDataFrames(SNDFILE* f, const SF_INFO& info) {
    const int bytes = bytesPerSample(info.format);
    const int major = info.format & SF_FORMAT_TYPEMASK;
    if (bytes == 0 || info.channels < 1) return -1;
    SF_CHUNK_INFO want{};
    int64_t before = 0;  // bytes in the chunk ahead of the samples
    if (major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX) {
        std::memcpy(want.id, "data", 4);
    } else if (major == SF_FORMAT_AIFF) {
        std::memcpy(want.id, "SSND", 4);
        before = 8;  // offset and block size
    } else {
        return -1;
    }
    want.id_size = 4;
    SF_CHUNK_ITERATOR* it = sf_get_chunk_iterator(f, &want);
    if (it == nullptr) return -1;
    SF_CHUNK_INFO got{};
    if (sf_get_chunk_size(it, &got) != SF_ERR_NO_ERROR || got.datalen == 0xFFFFFFFFu) return -1;
    return (int64_t(got.datalen) - before) / (int64_t(bytes) * info.channels);
}

}  // namespace

void checkWritable(const std::string& path) {
    try {
        checkOutputPlace(path);
    } catch (const OutputError& e) {
        throw Error(Status::Unwritable, e.what());
    }
}

void checkAudioOutput(const std::string& path, const std::string& alsoAccepted) {
    checkWritable(path);
    if (!knownAudioExtension(path))
        throw Error(Status::Usage, "cannot tell the audio format of " + path + " from its extension; use one of " +
                                       kAudioExtensionsHelp + alsoAccepted);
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
    stream_ = !info.seekable;
    channels_ = info.channels;
    frames_ = info.frames;
    headerFrames_ = info.frames;
    auto refuse = [&](Status status, const std::string& why) {
        sf_close(f);
        file_ = nullptr;
        throw Error(status, "cannot read " + path + ": " + why);
    };
    if (frames_ < 0 || frames_ == SF_COUNT_MAX) refuse(Status::Unreadable, "its length is unknown; give a file, not a stream");
    // Rates a plug-in takes: a 32-bit float holds every whole rate up to 2^24 exactly.
    if (info.samplerate < 1 || info.samplerate > (1 << 24))
        refuse(Status::Unreadable, "its sample rate of " + std::to_string(info.samplerate) +
                                       " Hz is beyond what a plug-in takes (1 to 16777216 Hz)");
    sampleRate_ = static_cast<float>(info.samplerate);
    if (!stream_) {
        // libsndfile shortens a file whose data ends early to what is there; its header says more.
        const int64_t declared = headerDataFrames(f, info);
        if (declared > frames_) {
            headerFrames_ = declared;
            refuse(Status::Truncated, "it ends after " + std::to_string(frames_) + " of the " + std::to_string(declared) +
                                          " frames its header gives (the file is cut short)");
        }
    }
    channelData_.assign(size_t(channels_), {});
}

AudioReader::~AudioReader() {
    if (file_) sf_close(static_cast<SNDFILE*>(file_));
}

int64_t AudioReader::readInterleaved(int64_t n) {
    auto* f = static_cast<SNDFILE*>(file_);
    n = std::max<int64_t>(0, std::min(n, frames_ - position_));
    interleaved_.resize(size_t(n) * size_t(channels_));
    int64_t got = 0;
    while (got < n) {
        const sf_count_t r = sf_readf_float(f, interleaved_.data() + got * channels_, n - got);
        if (r <= 0) break;
        got += r;
    }
    if (sf_error(f) != SF_ERR_NO_ERROR) throw Error(Status::Unreadable, "cannot read " + path_ + ": " + sf_strerror(f));
    position_ += got;
    if (got < n) {
        if (!stream_)
            throw Error(Status::Truncated, "cannot read " + path_ + ": it ends after " + std::to_string(position_) +
                                               " of the " + std::to_string(headerFrames_) +
                                               " frames its header gives (the file is cut short)");
        // A stream cannot know its length: it is as long as what arrived.
        frames_ = position_;
        ended_ = true;
    }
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

// Appends pieces of up to 65536 frames until a read returns 0, so the result's length is what was
// actually read, not what the header declares.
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

namespace {

// libsndfile writes through these, so that every failed write, seek or the header written
// at the close is seen (libsndfile keeps some of those to itself).
OutputFile& outputOf(void* user) {
    return *static_cast<OutputFile*>(user);
}

sf_count_t vioLength(void* user) {
    struct stat st {};
    if (fstat(outputOf(user).descriptor(), &st) != 0) {
        outputOf(user).noteError(errno);
        return -1;
    }
    return st.st_size;
}

sf_count_t vioSeek(sf_count_t offset, int whence, void* user) {
    const off_t at = lseek(outputOf(user).descriptor(), off_t(offset), whence);
    if (at < 0) outputOf(user).noteError(errno);
    return at;
}

sf_count_t vioRead(void* data, sf_count_t count, void* user) {
    sf_count_t done = 0;
    while (done < count) {
        const ssize_t n = ::read(outputOf(user).descriptor(), static_cast<char*>(data) + done, size_t(count - done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) outputOf(user).noteError(errno);
        if (n <= 0) break;
        done += n;
    }
    return done;
}

sf_count_t vioWrite(const void* data, sf_count_t count, void* user) {
    sf_count_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(outputOf(user).descriptor(), static_cast<const char*>(data) + done, size_t(count - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            outputOf(user).noteError(n < 0 ? errno : EIO);
            break;
        }
        done += n;
    }
    return done;
}

sf_count_t vioTell(void* user) {
    const off_t at = lseek(outputOf(user).descriptor(), 0, SEEK_CUR);
    if (at < 0) outputOf(user).noteError(errno);
    return at;
}

}  // namespace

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
    // The header holds a whole number of Hz; checked before the conversion.
    if (!(sampleRate >= 1.0f && sampleRate <= float(1 << 24)))
        throw Error(Status::Usage, "cannot write " + path + " at " + formatNumber(sampleRate) +
                                       " Hz: an audio file holds 1 to 16777216 Hz here");
    int major = container->major;
    // Other tools expect the extensible header for float samples, for integers wider than
    // 16 bits and for more than two channels; 16-bit mono and stereo keep the plain one.
    if (major == SF_FORMAT_WAV && (sub != SF_FORMAT_PCM_16 || channels > 2)) major = SF_FORMAT_WAVEX;
    SF_INFO info{};
    info.samplerate = static_cast<int>(std::lround(sampleRate));
    info.channels = channels;
    info.format = major | sub;
    if (!sf_format_check(&info))
        throw Error(Status::Usage,
                    path + ": this container cannot hold that sample format; choose another --format or extension");
    try {
        out_ = std::make_unique<OutputFile>(path);
    } catch (const OutputError& e) {
        throw Error(Status::Unwritable, e.what());
    }
    SNDFILE* f = nullptr;
    if (out_->seekable()) {
        SF_VIRTUAL_IO io{&vioLength, &vioSeek, &vioRead, &vioWrite, &vioTell};
        f = sf_open_virtual(&io, SFM_WRITE, &info, out_.get());
    } else {
        // A FIFO: libsndfile's own rules for pipes (a header it need not come back to).
        f = sf_open_fd(out_->descriptor(), SFM_WRITE, &info, SF_FALSE);
        if (!f) fail(std::string(sf_strerror(nullptr)) + " (a FIFO takes .au, whose header needs no going back)");
    }
    if (!f) fail(out_->error() ? std::strerror(out_->error()) : sf_strerror(nullptr));
    file_ = f;
    if (out_->error()) fail(std::strerror(out_->error()));
    // The peak chunk carries the time of writing: without it, equal renders are equal files.
    sf_command(f, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    if (sub != SF_FORMAT_FLOAT && sub != SF_FORMAT_DOUBLE) sf_command(f, SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

AudioWriter::~AudioWriter() {
    if (file_) sf_close(static_cast<SNDFILE*>(file_));
    // out_ removes its temporary file unless committed.
}

void AudioWriter::fail(const std::string& why) {
    if (file_) sf_close(static_cast<SNDFILE*>(file_));
    file_ = nullptr;
    if (out_) out_->discard();
    throw Error(Status::Unwritable, "cannot write " + path_ + ": " + why);
}

void AudioWriter::write(const std::vector<const float*>& channels, int64_t n) {
    if (!file_ || n <= 0) return;
    if (channels_ == 1 && !channels.empty()) return writeInterleaved(channels[0], n);
    interleaved_.resize(size_t(n) * size_t(channels_));
    // Channel by channel: one strided loop each, without a test per sample.
    for (int c = 0; c < channels_; ++c) {
        float* to = interleaved_.data() + c;
        if (size_t(c) < channels.size()) {
            const float* from = channels[size_t(c)];
            for (int64_t i = 0; i < n; ++i) to[size_t(i) * size_t(channels_)] = from[i];
        } else {
            for (int64_t i = 0; i < n; ++i) to[size_t(i) * size_t(channels_)] = 0.0f;
        }
    }
    writeInterleaved(interleaved_.data(), n);
}

void AudioWriter::writeInterleaved(const float* frames, int64_t n) {
    if (!file_ || n <= 0) return;
    auto* f = static_cast<SNDFILE*>(file_);
    const sf_count_t taken = sf_writef_float(f, frames, n);
    if (out_->error()) fail(std::strerror(out_->error()));
    if (taken == n) return;
    if (sf_error(f) != SF_ERR_NO_ERROR) fail(sf_strerror(f));
    // The encoder stopped without saying why (the FLAC one does on a NaN or an infinity,
    // which no integer sample holds).
    const int64_t values = n * int64_t(channels_);
    const int64_t nonFinite = std::count_if(frames, frames + values, [](float x) { return !std::isfinite(x); });
    if (nonFinite > 0)
        fail("the encoder refused the samples: this format holds no NaN or infinity, and " +
             std::to_string(nonFinite) + " sample(s) here are not finite numbers; a WAV file keeps them");
    fail("the encoder took " + std::to_string(int64_t(taken)) + " of " + std::to_string(n) + " frames");
}

void AudioWriter::commit() {
    if (!file_) return;
    const int closed = sf_close(static_cast<SNDFILE*>(file_));
    file_ = nullptr;
    if (out_->error()) fail(std::strerror(out_->error()));
    if (closed != 0) fail("the file could not be finished (" + std::string(sf_error_number(closed)) + ")");
    try {
        out_->commit();
    } catch (const OutputError& e) {
        throw Error(Status::Unwritable, e.what());
    }
}

// Audio without channels is refused by the constructor. With channels but no frames, write does
// nothing and commit still leaves a valid empty file.
void writeAudio(const std::string& path, const AudioData& audio, SampleFormat format) {
    AudioWriter writer(path, audio.sampleRate, int(audio.channels.size()), format);
    std::vector<const float*> channels;
    for (const auto& c : audio.channels) channels.push_back(c.data());
    writer.write(channels, audio.frames());
    writer.commit();
}

}  // namespace qnhost::session
