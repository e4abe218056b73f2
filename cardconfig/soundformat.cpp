/*
 * Turns an output file's name and a sample format name into one libsndfile format word. The
 * extension picks the type from a list asked of the library once and then kept, the sample format
 * name picks the subtype, and the joined word must pass the library's own check. In both lookups 0
 * means no match.
 */
#include "soundformat.h"

#include <strings.h>

#include <sndfile.h>

namespace qvemu {

namespace {

// The type whose usual extension the name carries.
int MajorOfName(const std::string &name) {
    size_t dot = name.find_last_of('.');
    size_t slash = name.find_last_of('/');
    // A dot before the last slash belongs to a directory: "out.d/take" has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return 0;
    std::string ext = name.substr(dot + 1);
    if (strcasecmp(ext.c_str(), "aif") == 0)
        ext = "aiff";
    // The first match wins, so the list's order decides between types sharing an extension.
    for (const SoundFileMajor &m : SoundFileMajors())
        if (strcasecmp(m.extension.c_str(), ext.c_str()) == 0)
            return m.format;
    return 0;
}

} // namespace

const std::vector<SoundFileMajor> &SoundFileMajors() {
    static const std::vector<SoundFileMajor> list = [] {
        std::vector<SoundFileMajor> l;
        int count = 0;
        sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
        for (int i = 0; i < count; ++i) {
            SF_FORMAT_INFO info{};
            info.format = i;
            if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info) == 0 && info.extension)
                l.push_back({info.extension, info.format, info.name ? info.name : ""});
        }
        return l;
    }();
    return list;
}

int SampleSubtype(const std::string &sampleFormat) {
    if (sampleFormat == "pcm16")
        return SF_FORMAT_PCM_16;
    if (sampleFormat == "pcm24")
        return SF_FORMAT_PCM_24;
    if (sampleFormat == "float")
        return SF_FORMAT_FLOAT;
    return 0;
}

bool OutputFileFormat(const std::string &name, const std::string &sampleFormat, int *sfFormat) {
    int major = MajorOfName(name), sub = SampleSubtype(sampleFormat);
    if (major == 0 || sub == 0)
        return false;
    // The check also judges the channel count: a type that cannot hold four channels is refused
    // here.
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 4;
    info.format = major | sub;
    if (!sf_format_check(&info))
        return false;
    if (sfFormat)
        *sfFormat = info.format;
    return true;
}

} // namespace qvemu
