// Sound files in and out of takes: any file libsndfile reads, brought to one channel of 16-bit
// samples at the card's rate (libsamplerate, best quality, where the rates differ), and takes
// written out as 16-bit files.
#ifndef QVTOOL_SOUNDIO_H
#define QVTOOL_SOUNDIO_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qvtool {

// What a sound file holds.
struct SoundInfo {
    int64_t frames = 0;
    int channels = 0;
    int rate = 0;
    int format = 0;       // libsndfile's format word
    bool Exact16() const; // 16-bit (or narrower) integer samples: nothing to round
};

// Where a take came from, as a broadcast wave file's description chunk keeps it: the take's
// name, its stamp, and the date and time of day the stamp holds.
struct TakeOrigin {
    std::string name;
    std::string stamp;      // 16 hexadecimal digits
    std::string date, time; // "yyyy-mm-dd", "hh:mm:ss"
};

// One channel converted from one rate to another by libsamplerate's best sinc converter, in
// pieces as they come.
class RateConverter {
  public:
    explicit RateConverter(double ratio); // output rate over input rate
    ~RateConverter();
    RateConverter(const RateConverter &) = delete;
    RateConverter &operator=(const RateConverter &) = delete;
    // Appends the samples n more input samples give to *out; with last, all that remain.
    // False once everything has been given.
    bool Process(const float *in, size_t n, bool last, std::vector<float> *out);

  private:
    void *state_;
    double ratio_;
    bool done_ = false;
};

// Reading a file as a take: one channel (1 to channels) or, with channel 0, the mean of all;
// converted to targetRate when the file's rate differs (0: kept); wider and float samples rounded
// to the nearest 16-bit value, or with `dither` given triangular dither of one step first. path
// "-" reads standard input.
class TakeSource {
  public:
    TakeSource(const std::string &path, int channel, int targetRate, bool dither);
    ~TakeSource();
    TakeSource(const TakeSource &) = delete;
    TakeSource &operator=(const TakeSource &) = delete;

    const SoundInfo &Info() const { return info_; }
    // Converts to rate from the first Read on; before it.
    void SetTargetRate(int rate);
    bool Converted() const { return ratio_ != 1.0; }
    // The number of samples Read gives in all: the file's frames times the rate ratio, rounded down.
    int64_t Length() const { return length_; }
    // Up to n next samples; 0 at the end.
    size_t Read(int16_t *out, size_t n);
    // The origin a broadcast wave file carries; false when it carries none.
    bool Origin(TakeOrigin *origin) const;

  private:
    bool Fill();                              // reads and converts the next block of the file into pending_
    size_t ReadExact(int16_t *out, size_t n); // one channel of samples that are 16-bit already
    void RefuseShortFile() const;             // throws when the file ended before its header said
    struct Impl;
    std::unique_ptr<Impl> impl_;
    SoundInfo info_;
    double ratio_ = 1.0;
    int64_t length_ = 0, given_ = 0;
};

// A type of sound file by the name people give it (its extension, or ogg, opus, mp3): the
// format word (the type, and for lossy types their encoding), from libsndfile's own list.
struct SoundType {
    std::string name;
    int format;
    std::string description;
};
const std::vector<SoundType> &SoundTypes();
const SoundType *FindSoundType(const std::string &name);
std::string SoundTypeNames(); // "aif, aiff, au, ..." for messages

// The format word for a file name's extension; throws a command-line Error for one it does not know.
int FormatForName(const std::string &path);

// What --format says, given as words such as "flac", "pcm24" or "ogg": a file type, a sample
// format, or both. Add throws a command-line Error for a word that is neither.
struct FormatChoice {
    std::string type; // empty: from the file name
    std::string encoding = "pcm16";
    bool encodingAsked = false; // false: a type that cannot hold it takes its own
    void Add(const std::string &word);
    // The format word to write path in (type given, else from its extension; "-" needs a type),
    // checked against the rate and channels; throws a command-line Error when there is none.
    int For(const std::string &path, int rate, int channels) const;
};

// The libsndfile format a sink of path would write (format 0: from the name, 16-bit PCM);
// throws Error when no such file can be written.
int SinkFormat(const std::string &path, int rate, int channels, int format = 0);

// A sound file being written. It appears under its name only when Close finishes it (replacing
// a file of that name in one step); a sink that goes without Close leaves nothing.
class SoundSink {
  public:
    // format 0: from the name's extension, 16-bit PCM. frames: how many are to come, at most
    // (a WAV file that may not hold them is written as RF64).
    SoundSink(const std::string &path, int rate, int channels, int format = 0, int64_t frames = 0);
    ~SoundSink();
    SoundSink(const SoundSink &) = delete;
    SoundSink &operator=(const SoundSink &) = delete;
    // Carries origin in the file, where its type keeps one (wave files); before any Write.
    void SetOrigin(const TakeOrigin &origin);
    void Write(const int16_t *frames, size_t n); // n frames, interleaved
    void WriteFloat(const float *frames, size_t n);
    void WriteInt(const int32_t *frames, size_t n); // samples in the top bits of an int
    void Close(); // Finish, then Commit; throws Error when the file could not be finished
    // The two steps of Close: Finish completes the file's content, Commit makes it durable and
    // gives it its name (it waits for the disk, and may run on another thread than the writes).
    void Finish();
    void Commit();

  private:
    void Discard();
    void StartWriteback();
    void *file_ = nullptr;
    int fd_ = -1;
    bool direct_ = false; // a device or pipe, written in place
    std::string path_;
    int format_ = 0;
    std::string temp_;      // the hidden name while the file is written, where it has one
    long long written_ = 0; // the bytes whose writeback has been started
};

// Throws Error unless a file can be made at path: its folder exists and takes new files, and
// path is no folder. So that work whose result goes there fails before it starts.
void CheckWritable(const std::string &path);

// Subtype of a sample format name: pcm16, pcm24, float. Throws a command-line Error for others.
int SubtypeForName(const std::string &name);

} // namespace qvtool

#endif
