#include "outputpump.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <sndfile.h>

#include "results.h"
#include "unfinished.h"

namespace qvtool {

namespace {

// The card's samples for a file: as many bits as the file keeps, float for the lossy and float types.
std::string CardFormatFor(int fileFormat) {
    switch (fileFormat & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_16:
        return "pcm16";
    case SF_FORMAT_PCM_24:
        return "pcm24";
    default:
        return "float";
    }
}

} // namespace

OutputPump::OutputPump(const std::string &dir, const std::string &out, int rate, int channels,
                       const std::string &format)
    : OutputPump(dir, out, rate, channels, FormatForName(out) | SubtypeForName(format)) {}

OutputPump::OutputPump(const std::string &dir, const std::string &out, int rate, int channels, int fileFormat)
    : pipe_(RunPrefix(dir) + "-outputs.raw"), out_(out), format_(CardFormatFor(fileFormat)), rate_(rate),
      channels_(channels), sampleBytes_(format_ == "pcm16"   ? 2
                                        : format_ == "pcm24" ? 3
                                                             : 4),
      fileFormat_(fileFormat) {
    SinkFormat(out, rate, channels, fileFormat); // refused before the card runs
}

OutputPump::~OutputPump() {
    if (writeFd_ >= 0)
        ::close(writeFd_);
    if (thread_.joinable())
        thread_.join();
    if (readFd_ >= 0)
        ::close(readFd_);
    if (made_)
        ::unlink(pipe_.c_str());
}

namespace {
constexpr int kPipeBytes = 1 << 20;
} // namespace

void OutputPump::Limit(int64_t frames) {
    ::unlink(pipe_.c_str());
    if (::mkfifo(pipe_.c_str(), 0600) != 0)
        throw Error("cannot make the pipe " + pipe_ + ": " + std::strerror(errno));
    made_ = true;
    // The tool holds both ends, so that neither the card's open nor ours waits for the other, and
    // the reading end sees the end of the data only once the card and the tool have let go.
    readFd_ = ::open(pipe_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    writeFd_ = readFd_ < 0 ? -1 : ::open(pipe_.c_str(), O_WRONLY | O_CLOEXEC);
    if (readFd_ < 0 || writeFd_ < 0 || ::fcntl(readFd_, F_SETFL, 0) != 0)
        throw Error("cannot open the pipe " + pipe_ + ": " + std::strerror(errno));
    // A pipe as large as the system lets it be: the card's chunks go in with few wake-ups of
    // either side. Only a hint: the default size works too.
    ::fcntl(readFd_, F_SETPIPE_SZ, kPipeBytes);
    sink_ = std::make_unique<SoundSink>(out_, rate_, channels_, fileFormat_, frames);
    limit_ = frames;
    thread_ = std::thread(&OutputPump::Pump, this);
}

std::map<std::string, std::string> OutputPump::CardKeys() const {
    return {{"output", pipe_}, {"output_format", format_}, {"output_channels", std::to_string(channels_)}};
}

// Raw frames in the machine's byte order, as the card writes them; 24-bit samples are three
// bytes, taken into the top of an int.
void OutputPump::Pump() {
    const size_t frameBytes = static_cast<size_t>(channels_) * static_cast<size_t>(sampleBytes_);
    const size_t blockFrames = kPipeBytes / frameBytes;
    std::vector<unsigned char> raw(blockFrames * frameBytes);
    std::vector<int32_t> wide(format_ == "pcm24" ? blockFrames * static_cast<size_t>(channels_) : 0);
    size_t have = 0;
    for (;;) {
        ssize_t got = ::read(readFd_, raw.data() + have, raw.size() - have);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        have += static_cast<size_t>(got);
        size_t frames = have / frameBytes;
        auto keep = static_cast<size_t>(std::clamp<int64_t>(limit_ - written_, 0, static_cast<int64_t>(frames)));
        if (keep > 0 && failure_.empty()) {
            try {
                if (format_ == "pcm16") {
                    sink_->Write(reinterpret_cast<const int16_t *>(raw.data()), keep);
                } else if (format_ == "pcm24") {
                    for (size_t i = 0; i < keep * static_cast<size_t>(channels_); ++i) {
                        const unsigned char *b = raw.data() + 3 * i;
                        wide[i] =
                            static_cast<int32_t>(static_cast<uint32_t>(b[0]) << 8 | static_cast<uint32_t>(b[1]) << 16 |
                                                 static_cast<uint32_t>(b[2]) << 24);
                    }
                    sink_->WriteInt(wide.data(), keep);
                } else {
                    sink_->WriteFloat(reinterpret_cast<const float *>(raw.data()), keep);
                }
            } catch (const Error &e) {
                failure_ = e.what();
            }
            written_ += static_cast<int64_t>(keep);
        }
        // Frames past the limit are read and dropped, so that the card never waits on the pipe.
        size_t used = frames * frameBytes;
        std::memmove(raw.data(), raw.data() + used, have - used);
        have -= used;
    }
}

int64_t OutputPump::Finish(int64_t expected) {
    if (writeFd_ >= 0)
        ::close(writeFd_);
    writeFd_ = -1;
    if (thread_.joinable())
        thread_.join();
    if (!failure_.empty())
        throw Error(failure_);
    // A short run leaves no file, so that nothing short passes for the whole.
    if (written_ < expected)
        throw Error("the card handed over " + std::to_string(written_) + " of the " + std::to_string(expected) +
                    " frames played; " + out_ + " was not written");
    sink_->Close();
    return written_;
}

} // namespace qvtool
