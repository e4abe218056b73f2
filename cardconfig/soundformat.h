// Sound file types and sample formats by the names the configuration and the tool's options
// use, from libsndfile's own list of types.
#ifndef QV_SOUNDFORMAT_H
#define QV_SOUNDFORMAT_H

#include <string>
#include <vector>

namespace qvemu {

// One type of libsndfile's list: its usual extension, its format word and its description.
struct SoundFileMajor {
    std::string extension;
    int format;
    std::string name;
};
// The list in libsndfile's order (the plain type of a shared extension comes first).
const std::vector<SoundFileMajor> &SoundFileMajors();

// The format word of a sample format name (pcm16, pcm24, float); 0 for any other name.
int SampleSubtype(const std::string &sampleFormat);

// The file format for an output file name (its type from the extension) and a sample format
// of the output_format key; false when the two make no file that can be written.
bool OutputFileFormat(const std::string &name, const std::string &sampleFormat, int *sfFormat);

} // namespace qvemu

#endif
