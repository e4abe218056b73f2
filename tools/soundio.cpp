/*
 * Turns sound files into mono 16-bit takes and writes takes back out, on top of libsndfile and
 * libsamplerate. A source opens a file, may put a rate converter behind it, and gives samples
 * through Read, which either copies 16-bit samples straight across or draws float blocks from
 * Fill. For output, the format is settled first from a path or a --format word, then a sink writes
 * to a file that has no name, or a hidden one. Commit gives a regular file its real name; a sink
 * destroyed before that leaves nothing at the path. A take's name, stamp, date and time travel in
 * the broadcast chunk, which must be set before the first samples are written.
 */
#include "soundio.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>
#include <unistd.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <samplerate.h>
#include <sndfile.h>

#include "durable.h"
#include "results.h"
#include "soundformat.h"

namespace qvtool {

namespace {

// In frames, not samples: buffers for several channels are this times the channel count.
constexpr size_t kBlock = 8192;
constexpr off_t kWritebackBytes = 1 << 20;

// Lower case and without the dot, so "Take.WAV" gives "wav". A dot in a folder name does not
// count: "a.b/take" gives an empty string.
std::string Extension(const std::string &path) {
    size_t slash = path.find_last_of('/'), dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return "";
    std::string e = path.substr(dot + 1);
    // tolower is undefined for negative values, which a plain char may hold in a name with
    // non-ASCII bytes, hence the cast to unsigned char.
    for (char &c : e)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return e;
}

// v within [lo, hi], NaN as 0: lround and float conversions are undefined beyond their range,
// and infinities and huge values must saturate like any loud sample.
template <typename T> T Saturated(T v, T lo, T hi) { return v != v ? T(0) : std::clamp(v, lo, hi); }

} // namespace

// True for encodings whose decoded values all fit in 16 bits, the 8-bit and companded ones
// included. Read uses this to choose the path without floats and to decide whether dither may
// apply.
bool SoundInfo::Exact16() const {
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
        return true;
    default:
        return false;
    }
}

// The ratio is output rate over input rate, and the converter handles one channel, so channels
// must be picked or mixed before Process.
RateConverter::RateConverter(double ratio) : ratio_(ratio) {
    int err = 0;
    state_ = src_new(SRC_SINC_BEST_QUALITY, 1, &err);
    if (!state_)
        throw Error(std::string("cannot set up the rate converter: ") + src_strerror(err));
}

RateConverter::~RateConverter() { src_delete(static_cast<SRC_STATE *>(state_)); }

// Appends the converted samples to out and returns false once the converter is drained. Without
// last it runs until the input is used up, and may append nothing while the filter fills. With
// last it goes on until the converter has no more to give. After that, calls append nothing.
bool RateConverter::Process(const float *in, size_t n, bool last, std::vector<float> *out) {
    if (done_)
        return false;
    // Room for one pass: 8192 samples from 44100 to 48000 Hz need 8917, plus 256, so 9173. The
    // extra keeps the buffer usable when n is 0, as in the final flush; a longer output just takes
    // more passes.
    std::vector<float> buf(static_cast<size_t>(std::ceil(static_cast<double>(n) * ratio_)) + 256);
    SRC_DATA d{};
    d.src_ratio = ratio_;
    d.end_of_input = last ? 1 : 0;
    size_t consumed = 0;
    do {
        d.data_in = in + consumed;
        d.input_frames = static_cast<long>(n - consumed);
        d.data_out = buf.data();
        d.output_frames = static_cast<long>(buf.size());
        int err = src_process(static_cast<SRC_STATE *>(state_), &d);
        if (err)
            throw Error(std::string("rate conversion failed: ") + src_strerror(err));
        consumed += static_cast<size_t>(d.input_frames_used);
        out->insert(out->end(), buf.begin(), buf.begin() + d.output_frames_gen);
        // An empty output alone does not prove the end, as the converter may still be taking
        // input; the input must be used up too.
        if (last && d.output_frames_gen == 0 && consumed >= n)
            done_ = true;
    } while (consumed < n || (last && !done_));
    return !done_;
}

// Samples pass from frames to mono to pending, and Read takes them from pending at pendingAt. With
// no converter, mono is moved into pending as it is.
struct TakeSource::Impl {
    SNDFILE *file = nullptr;
    std::unique_ptr<RateConverter> src;
    int channel = 0;
    bool dither = false;
    // Two separate ends: the converter still holds samples after the file has run out, so srcDone
    // comes later than fileDone.
    bool fileDone = false, srcDone = false;
    std::vector<double> frames;  // one block of the file, interleaved
    std::vector<int16_t> shorts; // the same, for samples that are 16-bit already
    std::vector<float> mono;
    std::vector<float> pending; // converted samples not given yet
    size_t pendingAt = 0;
    sf_count_t framesRead = 0;
    std::string path;
    std::minstd_rand rng{0x5EED}; // fixed seed: the same file imports the same way every time
};

// Channel 0 mixes all channels, 1 and up picks one. A targetRate of 0 or less keeps the file's own
// rate.
TakeSource::TakeSource(const std::string &path, int channel, int targetRate, bool dither)
    : impl_(std::make_unique<Impl>()) {
    SF_INFO sfi{};
    impl_->file = sf_open(path.c_str(), SFM_READ, &sfi);
    if (!impl_->file)
        throw Error("cannot read " + path + ": " + sf_strerror(nullptr));
    info_ = {sfi.frames, sfi.channels, sfi.samplerate, sfi.format};
    auto refuse = [&](const std::string &why) {
        sf_close(impl_->file); // no destructor runs for an object whose constructor throws
        impl_->file = nullptr;
        throw Error(path + " " + why);
    };
    if (sfi.samplerate < 1 || sfi.channels < 1 || sfi.frames < 0)
        refuse("has no sample rate, channels or length in its header");
    if (channel < 0 || channel > sfi.channels)
        refuse("has " + std::to_string(sfi.channels) + " channel" + (sfi.channels == 1 ? "" : "s") + ": no channel " +
               std::to_string(channel));
    impl_->channel = channel;
    impl_->dither = dither;
    impl_->path = path;
    length_ = sfi.frames;
    if (targetRate > 0) {
        try {
            SetTargetRate(targetRate);
        } catch (...) {
            sf_close(impl_->file);
            impl_->file = nullptr;
            throw;
        }
    }
}

// Replaces the converter and works out length_ again, rounding down: 1000 frames from 48000 to
// 44100 Hz are 918.75, so 918. Pending samples and given_ stay as they are, so this belongs before
// the first Read.
void TakeSource::SetTargetRate(int rate) {
    impl_->src.reset();
    ratio_ = static_cast<double>(rate) / info_.rate;
    // A header may claim any length; beyond what int64 holds it is longer than any take anyway.
    const double scaled = std::floor(static_cast<double>(info_.frames) * ratio_);
    // At equal rates the frame count is taken as it is, since a double is not exact above 2^53.
    // The bound 9.0e18 lies just under INT64_MAX, so the cast is defined.
    length_ = ratio_ == 1.0 ? info_.frames : scaled < 9.0e18 ? static_cast<int64_t>(scaled) : INT64_MAX;
    if (ratio_ != 1.0)
        impl_->src = std::make_unique<RateConverter>(ratio_);
}

TakeSource::~TakeSource() {
    if (impl_->file)
        sf_close(impl_->file);
}

// A file that ends before the frames its header gives (a pipe closed early, a cut download)
// is an error, never a take padded with silence.
void TakeSource::RefuseShortFile() const {
    // Both read paths add to framesRead, and both call this when a read brings nothing.
    if (impl_->framesRead < info_.frames)
        throw Error(impl_->path + " ends after " + std::to_string(impl_->framesRead) + " of the " +
                    std::to_string(info_.frames) + " frames its header gives");
}

// Replaces pending with the next block. True does not promise samples: the converter may have
// swallowed the block, and the caller must call again. False means that nothing more will come.
bool TakeSource::Fill() {
    Impl &m = *impl_;
    m.pending.clear();
    m.pendingAt = 0;
    if (m.fileDone && (!m.src || m.srcDone))
        return false;
    m.mono.clear();
    if (!m.fileDone) {
        m.frames.resize(kBlock * static_cast<size_t>(info_.channels));
        sf_count_t got = sf_readf_double(m.file, m.frames.data(), kBlock);
        // The end shows as an empty read after the last full or partial block, so mono is empty
        // here and the converter gets its end flag with no input.
        if (got <= 0) {
            m.fileDone = true;
            RefuseShortFile();
        }
        m.framesRead += std::max<sf_count_t>(got, 0);
        for (sf_count_t i = 0; i < got; ++i) {
            const double *f = m.frames.data() + i * info_.channels;
            double v = 0;
            // Channels count from 1 here. Otherwise the mix is the mean, so it cannot exceed the
            // loudest channel: 0.5 and -0.25 give 0.125.
            if (m.channel > 0)
                v = f[m.channel - 1];
            else {
                for (int c = 0; c < info_.channels; ++c)
                    v += f[c];
                v /= info_.channels;
            }
            // Clamped ahead of the converter, where one infinity or NaN would spread through the
            // filter to its neighbours. The limit of 2.0 leaves peaks over full scale to the final
            // clamp in Read.
            m.mono.push_back(static_cast<float>(Saturated(v, -2.0, 2.0)));
        }
    }
    if (!m.src) {
        m.pending = std::move(m.mono);
        m.mono.clear();
        return !m.pending.empty();
    }
    // When the file is done this passes no samples and last as true, which drains the filter's
    // tail into pending.
    m.srcDone = !m.src->Process(m.mono.data(), m.mono.size(), m.fileDone, &m.pending);
    return !m.pending.empty() || !m.srcDone;
}

// False when the file carries no broadcast chunk; origin is then left untouched.
bool TakeSource::Origin(TakeOrigin *origin) const {
    SF_BROADCAST_INFO bi{};
    if (sf_command(impl_->file, SFC_GET_BROADCAST_INFO, &bi, sizeof bi) != SF_TRUE)
        return false;
    // A field filled to its full width has no NUL, so the search for one stops at the width.
    auto field = [](const char *f, size_t n) { return std::string(f, strnlen(f, n)); };
    origin->name = field(bi.description, sizeof bi.description);
    origin->stamp = field(bi.originator_reference, sizeof bi.originator_reference);
    origin->date = field(bi.origination_date, sizeof bi.origination_date);
    origin->time = field(bi.origination_time, sizeof bi.origination_time);
    return true;
}

// Samples that are 16-bit already need no rounding: read as shorts, they skip the float path.
// A file that ends before its header says fails, as on the float path.
size_t TakeSource::ReadExact(int16_t *out, size_t n) {
    Impl &m = *impl_;
    // Never past the take's length: with 100 samples left, a request for 8192 becomes 100, and at
    // the end it becomes 0.
    n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), length_ - given_));
    size_t done = 0;
    const auto channels = static_cast<size_t>(info_.channels);
    while (done < n) {
        // One channel goes straight into out, in one read; others through a block of frames.
        size_t want = channels == 1 ? n - done : std::min(n - done, kBlock);
        sf_count_t got = 0;
        if (channels == 1) {
            got = sf_readf_short(m.file, out + done, static_cast<sf_count_t>(want));
        } else {
            m.shorts.resize(want * channels);
            got = sf_readf_short(m.file, m.shorts.data(), static_cast<sf_count_t>(want));
            for (sf_count_t i = 0; i < got; ++i)
                out[done + static_cast<size_t>(i)] =
                    m.shorts[static_cast<size_t>(i) * channels + static_cast<size_t>(m.channel - 1)];
        }
        m.framesRead += std::max<sf_count_t>(got, 0);
        if (got <= 0) {
            m.fileDone = true;
            RefuseShortFile();
            break;
        }
        done += static_cast<size_t>(got);
    }
    std::fill(out + done, out + n, 0);
    given_ += static_cast<int64_t>(n);
    return n;
}

// Returns fewer than n only at the end of the take, then 0. Samples the converter makes beyond
// length_ are dropped, so the total given matches the length announced.
size_t TakeSource::Read(int16_t *out, size_t n) {
    Impl &m = *impl_;
    // A mix of channels has to be averaged in floating point, so only a single picked channel can
    // take the direct path.
    if (!m.src && m.channel > 0 && info_.Exact16())
        return ReadExact(out, n);
    size_t done = 0;
    bool rounding = m.src || !info_.Exact16();
    std::uniform_real_distribution<float> u(-0.5f, 0.5f);
    while (done < n && given_ < length_) {
        if (m.pendingAt >= m.pending.size()) {
            if (!Fill()) {
                // The converter gave fewer samples than promised: the rest is silence.
                size_t k = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n - done), length_ - given_));
                std::fill(out + done, out + done + k, 0);
                done += k;
                given_ += static_cast<int64_t>(k);
                break;
            }
            // Back to the test above, because Fill can succeed and still leave pending empty.
            continue;
        }
        float v = m.pending[m.pendingAt++] * 32768.0f;
        // The sum of two uniform draws is triangular dither, up to one 16-bit step either way. It
        // is added after scaling, so its unit is that step.
        if (rounding && m.dither)
            v += u(m.rng) + u(m.rng);
        // The clamp comes after the dither, which could otherwise push a full-scale sample out of
        // range: 1.0 scales to 32768 and is stored as 32767.
        out[done++] = static_cast<int16_t>(std::lround(Saturated(v, -32768.0f, 32767.0f)));
        ++given_;
    }
    return done;
}

// Built at the first call and not changed afterwards, so pointers into it stay valid for the rest
// of the program.
const std::vector<SoundType> &SoundTypes() {
    static const std::vector<SoundType> types = [] {
        std::vector<SoundType> t;
        for (const qvemu::SoundFileMajor &m : qvemu::SoundFileMajors()) {
            // Several types share an extension (".wav"): the lowest number is the plain one.
            auto same = std::find_if(t.begin(), t.end(), [&](const SoundType &x) { return x.name == m.extension; });
            if (same == t.end())
                t.push_back({m.extension, m.format, m.name});
            else if (m.format < same->format)
                *same = {m.extension, m.format, m.name};
        }
        // The names people give the types libsndfile lists under other extensions, with the
        // encoding each stands for.
        auto alias = [&](const char *name, const char *of, int subtype) {
            // An alias is left out when its base type is not in the list. The new entry is built
            // from it before push_back can move the vector and invalidate the iterator.
            auto it = std::find_if(t.begin(), t.end(), [&](const SoundType &x) { return x.name == of; });
            if (it != t.end())
                t.push_back({name, (it->format & SF_FORMAT_TYPEMASK) | subtype, it->description});
        };
        // A subtype of 0 leaves the encoding open for FormatChoice::For to choose; the lossy
        // aliases below fix theirs.
        alias("aif", "aiff", 0);
        alias("snd", "au", 0);
        alias("ogg", "oga", SF_FORMAT_VORBIS);
        alias("opus", "oga", SF_FORMAT_OPUS);
        alias("mp3", "m1a", SF_FORMAT_MPEG_LAYER_III);
        std::sort(t.begin(), t.end(), [](const SoundType &a, const SoundType &b) { return a.name < b.name; });
        return t;
    }();
    return types;
}

// The match is exact and the caller must pass lower case, as Extension does. Null means an unknown
// type.
const SoundType *FindSoundType(const std::string &name) {
    for (const SoundType &t : SoundTypes())
        if (t.name == name)
            return &t;
    return nullptr;
}

std::string SoundTypeNames() {
    std::string names;
    for (const SoundType &t : SoundTypes())
        names += (names.empty() ? "" : ", ") + t.name;
    return names;
}

// The result may lack an encoding, so it is not yet a format libsndfile can open for writing.
int FormatForName(const std::string &path) {
    std::string e = Extension(path);
    if (const SoundType *t = FindSoundType(e))
        return t->format;
    throw Error("cannot tell the sound file type of " + path + " from its name: give it one of the extensions " +
                    SoundTypeNames() + ", or name the type with --format",
                kExitUsage);
}

// Zero from SampleSubtype stands for an unknown name.
int SubtypeForName(const std::string &name) {
    if (int subtype = qvemu::SampleSubtype(name))
        return subtype;
    throw Error("unknown sample format '" + name + "': pcm16, pcm24 or float", kExitUsage);
}

// Each word sets either the encoding or the type, so one of each can be given in either order, and
// a later word of the same kind replaces the earlier one. Sample formats are tried first.
// encodingAsked separates a request from the default, which For may replace.
void FormatChoice::Add(const std::string &word) {
    if (qvemu::SampleSubtype(word)) {
        encoding = word;
        encodingAsked = true;
    } else if (FindSoundType(word)) {
        type = word;
    } else {
        throw Error("unknown --format '" + word + "': a sample format (pcm16, pcm24, float) or a file type (" +
                        SoundTypeNames() + ")",
                    kExitUsage);
    }
}

// The type comes from the --format word if there is one, else from the extension. An encoding that
// was asked for is used or refused, never swapped; the default one gives way to what the type can
// hold.
int FormatChoice::For(const std::string &path, int rate, int channels) const {
    if (path == "-" && type.empty())
        throw Error("standard input and output have no name to tell the type by: give --format TYPE", kExitUsage);
    int format = type.empty() ? FormatForName(path) : FindSoundType(type)->format;
    std::string what = (type.empty() ? "the type of " + path : "a " + type + " file");
    SF_INFO sfi{};
    sfi.samplerate = rate;
    sfi.channels = channels;
    // Runs for lossy types too, so encoding must hold a known name even where it ends up unused.
    int asked = SubtypeForName(encoding);
    if (format & SF_FORMAT_SUBMASK) {
        // A lossy type has its own encoding: a sample format given with it is refused.
        if (encodingAsked)
            throw Error(what + " keeps no " + encoding + " samples: leave out the sample format", kExitUsage);
    } else {
        sfi.format = format | asked;
        // The check covers rate and channel count as well as the encoding, so those alone can make
        // it fail.
        if (sf_format_check(&sfi)) {
            format |= asked;
        } else if (encodingAsked) {
            throw Error(what + " cannot hold " + encoding + " samples", kExitUsage);
        } else {
            // The type's first encoding of libsndfile's list that it holds.
            int count = 0;
            // These queries are about the library rather than an open file, so the handle is null.
            sf_command(nullptr, SFC_GET_FORMAT_SUBTYPE_COUNT, &count, sizeof count);
            for (int i = 0; i < count && !(format & SF_FORMAT_SUBMASK); ++i) {
                SF_FORMAT_INFO fi{};
                fi.format = i;
                sf_command(nullptr, SFC_GET_FORMAT_SUBTYPE, &fi, sizeof fi);
                sfi.format = (format & SF_FORMAT_TYPEMASK) | fi.format;
                if (sf_format_check(&sfi))
                    format = sfi.format;
            }
        }
    }
    sfi.format = format;
    // Catches a type for which the loop found no encoding, and a fixed encoding that refuses this
    // rate or channel count.
    if (!(format & SF_FORMAT_SUBMASK) || !sf_format_check(&sfi))
        throw Error(what + " cannot hold " + std::to_string(channels) + " channel" + (channels == 1 ? "" : "s") +
                        " at " + std::to_string(rate) + " Hz",
                    kExitUsage);
    return format;
}

// Tests the path without creating or changing anything, so that a bad one can be reported before
// work is done.
void CheckWritable(const std::string &path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path p(path);
    // A bare name such as "take.wav" has no parent path and stands for the current folder.
    fs::path dir = p.parent_path().empty() ? fs::path(".") : p.parent_path();
    if (fs::is_directory(p, ec))
        throw Error("cannot write " + path + ": it is a folder");
    if (!fs::is_directory(dir, ec))
        throw Error("cannot write " + path + ": no folder " + dir.string());
    // The folder must be writable even when the file exists, since SoundSink makes a new file
    // there and puts it in place of the old one.
    if (::access(dir.c_str(), W_OK) != 0 || (fs::exists(p, ec) && ::access(path.c_str(), W_OK) != 0))
        throw Error("cannot write " + path + ": " + std::strerror(errno));
}

// A format of 0 means choosing by the extension with the default encoding. That cannot work for
// "-", which has no extension, so standard output needs a format from the caller.
int SinkFormat(const std::string &path, int rate, int channels, int format) {
    SF_INFO sfi{};
    sfi.samplerate = rate;
    sfi.channels = channels;
    sfi.format = format ? format : FormatChoice{}.For(path, rate, channels);
    if (!sf_format_check(&sfi))
        throw Error("cannot write " + std::to_string(channels) + " channels at " + std::to_string(rate) +
                    " Hz in the format of " + path);
    return sfi.format;
}

// frames is the expected length and serves only to choose between WAV and RF64; a negative value
// counts as 0 and keeps WAV.
SoundSink::SoundSink(const std::string &path, int rate, int channels, int format, int64_t frames) : path_(path) {
    SF_INFO sfi{};
    sfi.samplerate = rate;
    sfi.channels = channels;
    sfi.format = SinkFormat(path, rate, channels, format);
    // A WAV file's sizes are 32 bits: one whose frames may not fit is written as RF64.
    int sub = sfi.format & SF_FORMAT_SUBMASK;
    uint64_t sampleBytes = sub == SF_FORMAT_PCM_16 ? 2 : sub == SF_FORMAT_PCM_24 ? 3 : 4;
    // The limit is 4294967295 less 1048576 bytes, which leaves room for the header and other
    // chunks. Stereo 16-bit takes 4 bytes a frame, so anything above 1073479679 frames, about 6.2
    // hours at 48000 Hz, becomes RF64.
    if ((sfi.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV &&
        static_cast<uint64_t>(std::max<int64_t>(frames, 0)) * sampleBytes * static_cast<uint64_t>(channels) >
            uint64_t{UINT32_MAX} - (1u << 20))
        sfi.format = SF_FORMAT_RF64 | sub;
    // Stored after the switch to RF64, because SetOrigin goes by the type really written.
    format_ = sfi.format;
    // The file is written nameless (or under a hidden name) in its folder and gets its name only
    // when it is complete, so that no interruption leaves a short file that looks whole. A path
    // that is no regular file (a device, a pipe), and standard output, are written as they are.
    struct stat st {};
    bool stdOut = path == "-";
    // A path that does not exist fails stat and so counts as a regular file to be made.
    bool special = stdOut || (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode));
    const std::string dir = FolderOf(path);
    if (stdOut) {
        // A duplicate, so that Discard can close fd_ and leave the process's own standard output
        // open.
        fd_ = ::dup(STDOUT_FILENO);
    } else if (special) {
        fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    } else {
        // Opened in the target's folder because a link or rename cannot cross file systems.
        fd_ = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
        // A missing folder, no permission or a read-only file system would stop the hidden file as
        // well, so these errors go straight to the message below.
        if (fd_ < 0 && errno != ENOENT && errno != EACCES && errno != EROFS) {
            // A file system without nameless files: a hidden name beside the file, removed on failure.
            std::string base = path.substr(path.find_last_of('/') + 1);
            temp_ = dir + "/." + base + ".part-XXXXXX";
            fd_ = ::mkstemp(temp_.data());
            // With no file made, the name is cleared so that Discard does not try to unlink it.
            if (fd_ < 0)
                temp_.clear();
            else {
                // mkstemp makes the file private to its owner; this gives it the mode a plain open
                // would. The umask can be read only by setting it, so it is put back at once.
                mode_t mask = ::umask(0);
                ::umask(mask);
                ::fchmod(fd_, 0666 & ~mask);
            }
        }
    }
    if (fd_ < 0)
        throw Error("cannot write " + path + ": " + std::strerror(errno));
    direct_ = special;
    // SF_FALSE keeps fd_ open when libsndfile closes its handle; Commit still needs it to sync and
    // link the file.
    file_ = sf_open_fd(fd_, SFM_WRITE, &sfi, SF_FALSE);
    if (!file_) {
        std::string why = sf_strerror(nullptr);
        Discard();
        if (stdOut)
            throw Error("cannot write standard output: " + why +
                        " (a pipe takes types that need no header rewrite, such as au or flac)");
        throw Error("cannot write " + path + ": " + why);
    }
}

SoundSink::~SoundSink() { Discard(); }

// Can be called at any point and more than once, since each step resets what it released. The
// sound file is closed before fd_ because sf_close still writes through it.
void SoundSink::Discard() {
    if (file_)
        sf_close(static_cast<SNDFILE *>(file_));
    file_ = nullptr;
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    if (!temp_.empty())
        ::unlink(temp_.c_str());
    temp_.clear();
}

// Types outside the WAV family are skipped without an error.
void SoundSink::SetOrigin(const TakeOrigin &origin) {
    SNDFILE *f = static_cast<SNDFILE *>(file_);
    int type = format_ & SF_FORMAT_TYPEMASK;
    if (type != SF_FORMAT_WAV && type != SF_FORMAT_WAVEX && type != SF_FORMAT_RF64)
        return;
    SF_BROADCAST_INFO bi{};
    // The fields are fixed-width: a value that fills one has no NUL.
    auto put = [](char *f, size_t n, const std::string &v) { std::copy_n(v.data(), std::min(n, v.size()), f); };
    // Longer values are cut to the field's width; shorter ones are padded by the zeroed struct.
    put(bi.description, sizeof bi.description, origin.name);
    put(bi.originator, sizeof bi.originator, "qvtool");
    put(bi.originator_reference, sizeof bi.originator_reference, origin.stamp);
    put(bi.origination_date, sizeof bi.origination_date, origin.date);
    put(bi.origination_time, sizeof bi.origination_time, origin.time);
    bi.version = 1;
    if (sf_command(f, SFC_SET_BROADCAST_INFO, &bi, sizeof bi) != SF_TRUE)
        throw Error("cannot keep the take's origin in " + path_ + ": " + sf_strerror(f));
}

// n counts frames, so the buffer holds n times the channel count. A partial write is an error.
void SoundSink::Write(const int16_t *frames, size_t n) {
    if (sf_writef_short(static_cast<SNDFILE *>(file_), frames, static_cast<sf_count_t>(n)) !=
        static_cast<sf_count_t>(n))
        throw Error("cannot write " + path_ + ": " + sf_strerror(static_cast<SNDFILE *>(file_)));
    StartWriteback();
}

void SoundSink::WriteFloat(const float *frames, size_t n) {
    if (sf_writef_float(static_cast<SNDFILE *>(file_), frames, static_cast<sf_count_t>(n)) !=
        static_cast<sf_count_t>(n))
        throw Error("cannot write " + path_ + ": " + sf_strerror(static_cast<SNDFILE *>(file_)));
    StartWriteback();
}

// Samples use the full 32-bit range, so a 24-bit value belongs in the upper 24 bits.
void SoundSink::WriteInt(const int32_t *frames, size_t n) {
    if (sf_writef_int(static_cast<SNDFILE *>(file_), frames, static_cast<sf_count_t>(n)) != static_cast<sf_count_t>(n))
        throw Error("cannot write " + path_ + ": " + sf_strerror(static_cast<SNDFILE *>(file_)));
    StartWriteback();
}

// The disk takes the file while the rest of it is made, so that the sync that ends it waits for
// little more than its last pieces. Only a start: a file system that cannot is synced as before.
void SoundSink::StartWriteback() {
    if (direct_ || fd_ < 0)
        return;
    const off_t at = ::lseek(fd_, 0, SEEK_CUR);
    // Waits for at least 1 MiB of new data: after a start at 1500000 bytes, the next comes at
    // 2548576 or later. A failed lseek gives -1 and also returns here.
    if (at - written_ < kWritebackBytes)
        return;
    ::sync_file_range(fd_, written_, at - written_, SYNC_FILE_RANGE_WRITE);
    written_ = at;
}

void SoundSink::Close() { Commit(); }

// Closing makes libsndfile write the final header, so it must come before the sync. A second call
// does nothing.
void SoundSink::Finish() {
    if (!file_)
        return;
    int r = sf_close(static_cast<SNDFILE *>(file_));
    file_ = nullptr;
    if (r != 0) {
        Discard();
        throw Error("cannot finish " + path_ + ": " + sf_error_number(r));
    }
}

// The order matters: complete the header, sync the data, give the name, sync the folder. A
// repeated call returns early, as fd_ is closed by then.
void SoundSink::Commit() {
    Finish();
    if (fd_ < 0)
        return;
    if (direct_) {
        Discard();
        return;
    }
    // Synced before it is named, so that a crash cannot leave the name on a file whose data never
    // reached the disk.
    if (::fsync(fd_) != 0) {
        std::string why = std::strerror(errno);
        Discard();
        throw Error("cannot finish " + path_ + ": " + why);
    }
    bool named = false;
    if (temp_.empty()) {
        // The nameless file gets a name: the path itself when it is free, else a hidden one that
        // then replaces the path in one step.
        const std::string self = "/proc/self/fd/" + std::to_string(fd_);
        // The nameless file is reached through its /proc entry, which linkat must follow as a
        // symbolic link. linkat never replaces an existing file, so EEXIST leads to the detour
        // below.
        named = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path_.c_str(), AT_SYMLINK_FOLLOW) == 0;
        if (!named && errno == EEXIST) {
            std::string base = path_.substr(path_.find_last_of('/') + 1);
            // Names look like ".take.wav.part-1234-0", with the process number and the attempt.
            // Only a name already taken leads to another try.
            for (int attempt = 0; attempt < 16 && temp_.empty(); ++attempt) {
                std::string t = FolderOf(path_) + "/." + base + ".part-" + std::to_string(::getpid()) + "-" +
                                std::to_string(attempt);
                if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, t.c_str(), AT_SYMLINK_FOLLOW) == 0)
                    temp_ = t;
                else if (errno != EEXIST)
                    break;
            }
        }
    }
    // Both kinds of hidden file end here, those from mkstemp and those just linked. If the rename
    // fails, temp_ is still set and Discard removes the file.
    if (!named && !temp_.empty() && ::rename(temp_.c_str(), path_.c_str()) == 0) {
        named = true;
        temp_.clear();
    }
    // Taken before Discard, whose close and unlink may overwrite errno.
    std::string why = std::strerror(errno);
    Discard();
    if (!named)
        throw Error("cannot finish " + path_ + ": " + why);
    SyncFolder(FolderOf(path_)); // the name is kept too
}

} // namespace qvtool
