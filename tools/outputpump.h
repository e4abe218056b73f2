// The card's outputs carried from its pipe into the file the user asked for.
#ifndef QVTOOL_OUTPUTPUMP_H
#define QVTOOL_OUTPUTPUMP_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "soundio.h"

namespace qvtool {

// The card's outputs straight into the file the user asked for: the card hands its frames, in
// the sample format asked for, through a pipe in the card folder (its output), and a thread of
// the tool's own writes them to out as they come, up to the frames wanted, so that nothing of
// the run is kept on the way. out appears only when Finish has all the frames wanted.
class OutputPump {
  public:
    // channels: 2 (outputs 1 and 2) or 4; fileFormat: libsndfile's format word for out.
    OutputPump(const std::string &dir, const std::string &out, int rate, int channels, int fileFormat);
    // format: pcm16, pcm24 or float, in the type out's name says.
    OutputPump(const std::string &dir, const std::string &out, int rate, int channels, const std::string &format);
    ~OutputPump();
    OutputPump(const OutputPump &) = delete;
    OutputPump &operator=(const OutputPump &) = delete;
    // The card configuration's keys for its output.
    std::map<std::string, std::string> CardKeys() const;
    // Frames written at most; set once the card is open and before the transport starts: the
    // pipe is made then, and the writing of out begins.
    void Limit(int64_t frames);
    // Once the transport stopped: the frames written; throws Error when out was not written
    // whole or fewer than `expected` frames came.
    int64_t Finish(int64_t expected);

  private:
    void Pump();
    std::string pipe_, out_, format_;
    int rate_, channels_, sampleBytes_;
    int fileFormat_;
    int readFd_ = -1, writeFd_ = -1;
    bool made_ = false; // the pipe exists
    std::unique_ptr<SoundSink> sink_;
    int64_t limit_ = 0;
    int64_t written_ = 0;
    std::string failure_;
    std::thread thread_;
};

} // namespace qvtool

#endif
