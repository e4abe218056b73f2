// Sound files through libsndfile: the type of an output file from its name, the output file
// written in blocks, input files read in blocks.
#include "audio_files.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace qvemu {

namespace {

std::string Lower(std::string s) {
    for (char &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The major format whose usual extension the name carries, as libsndfile lists them.
int MajorOfName(const std::string &name) {
    size_t dot = name.find_last_of('.');
    size_t slash = name.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return 0;
    std::string ext = Lower(name.substr(dot + 1));
    if (ext == "aif")
        ext = "aiff";
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
    for (int i = 0; i < count; ++i) {
        SF_FORMAT_INFO info{};
        info.format = i;
        if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info) == 0 && info.extension &&
            Lower(info.extension) == ext)
            return info.format;
    }
    return 0;
}

int SubtypeOf(const std::string &sampleFormat) {
    if (sampleFormat == "pcm16")
        return SF_FORMAT_PCM_16;
    if (sampleFormat == "pcm24")
        return SF_FORMAT_PCM_24;
    if (sampleFormat == "float")
        return SF_FORMAT_FLOAT;
    return 0;
}

} // namespace

bool OutputFileFormat(const std::string &name, const std::string &sampleFormat, int *sfFormat) {
    int major = MajorOfName(name), sub = SubtypeOf(sampleFormat);
    if (major == 0 || sub == 0)
        return false;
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

bool OutputFile::Open(const std::string &path, const std::string &sampleFormat, int rate, std::string *problem) {
    Close();
    SF_INFO info{};
    if (!OutputFileFormat(path, sampleFormat, &info.format)) {
        *problem = "the output " + path + " cannot hold " + sampleFormat + " samples";
        return false;
    }
    info.samplerate = rate;
    info.channels = 4;
    f_ = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f_) {
        *problem = "cannot write the output " + path + ": " + sf_strerror(nullptr);
        return false;
    }
    subtype_ = info.format & SF_FORMAT_SUBMASK;
    return true;
}

void OutputFile::Write(const float *const ch[4], uint32_t n) {
    if (!f_)
        return;
    size_t total = size_t{n} * 4;
    // Integer samples are made here, so that rounding and saturation do not depend on the
    // library's scaling of floats.
    if (subtype_ == SF_FORMAT_PCM_16) {
        i16_.resize(total);
        for (uint32_t i = 0; i < n; ++i)
            for (int c = 0; c < 4; ++c)
                i16_[4 * i + c] = static_cast<short>(std::clamp(std::nearbyint(ch[c][i]), -32768.0f, 32767.0f));
        sf_writef_short(f_, i16_.data(), n);
    } else if (subtype_ == SF_FORMAT_PCM_24) {
        i32_.resize(total);
        for (uint32_t i = 0; i < n; ++i)
            for (int c = 0; c < 4; ++c)
                i32_[4 * i + c] =
                    static_cast<int>(std::clamp(std::nearbyint(ch[c][i] * 256.0f), -8388608.0f, 8388607.0f)) * 256;
        sf_writef_int(f_, i32_.data(), n);
    } else {
        f32_.resize(total);
        for (uint32_t i = 0; i < n; ++i)
            for (int c = 0; c < 4; ++c)
                f32_[4 * i + c] = ch[c][i] * (1.0f / 32768.0f);
        sf_writef_float(f_, f32_.data(), n);
    }
}

void OutputFile::Close() {
    if (f_)
        sf_close(f_);
    f_ = nullptr;
}

bool InputFile::Open(const std::string &path, std::string *problem) {
    Close();
    SF_INFO info{};
    f_ = sf_open(path.c_str(), SFM_READ, &info);
    if (!f_) {
        *problem = "cannot read the input " + path + ": " + sf_strerror(nullptr);
        return false;
    }
    channels_ = info.channels;
    ended_ = false;
    return true;
}

void InputFile::Read(float *left, float *right, uint32_t n) {
    sf_count_t got = 0;
    if (!ended_) {
        buf_.resize(size_t{n} * static_cast<size_t>(channels_));
        got = sf_readf_float(f_, buf_.data(), n);
        ended_ = got < static_cast<sf_count_t>(n);
    }
    size_t step = static_cast<size_t>(channels_), second = channels_ > 1 ? 1 : 0;
    for (sf_count_t i = 0; i < got; ++i) {
        left[i] = buf_[static_cast<size_t>(i) * step] * 32768.0f;
        right[i] = buf_[static_cast<size_t>(i) * step + second] * 32768.0f;
    }
    std::fill(left + got, left + n, 0.0f);
    std::fill(right + got, right + n, 0.0f);
}

void InputFile::Close() {
    if (f_)
        sf_close(f_);
    f_ = nullptr;
    ended_ = true;
}

} // namespace qvemu
