// audio_files.h - the sound files behind the card's audio connectors: the four outputs go to
// one file, each input source plays one. Samples are floats on the 16-bit scale (32768 is
// full scale), the scale the mixer works on.
#ifndef QVEMU_AUDIO_FILES_H
#define QVEMU_AUDIO_FILES_H

#include <cstdint>
#include <string>
#include <vector>

#include <sndfile.h>

namespace qvemu {

// The file format for an output file name (its type from the extension) and a sample format
// of the output_format key; false when the two make no file that can be written.
bool OutputFileFormat(const std::string &name, const std::string &sampleFormat, int *sfFormat);

// A four-channel file written while the transport runs. Integer formats are rounded to the
// nearest step and saturate at full scale; float keeps the value divided by 32768.
class OutputFile {
  public:
    OutputFile() = default;
    ~OutputFile() { Close(); }
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    bool Open(const std::string &path, const std::string &sampleFormat, int rate, std::string *problem);
    // n frames of the four channels.
    void Write(const float *const ch[4], uint32_t n);
    void Close();
    bool IsOpen() const { return f_ != nullptr; }

  private:
    SNDFILE *f_ = nullptr;
    int subtype_ = 0;
    std::vector<float> f32_;
    std::vector<short> i16_;
    std::vector<int> i32_;
};

// One input source: the file's first two channels (a mono file feeds both), from its first
// frame on, then silence.
class InputFile {
  public:
    InputFile() = default;
    ~InputFile() { Close(); }
    InputFile(const InputFile &) = delete;
    InputFile &operator=(const InputFile &) = delete;

    bool Open(const std::string &path, std::string *problem);
    void Read(float *left, float *right, uint32_t n);
    void Close();

  private:
    SNDFILE *f_ = nullptr;
    int channels_ = 0;
    bool ended_ = true;
    std::vector<float> buf_;
};

} // namespace qvemu

#endif
