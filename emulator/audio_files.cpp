// Sound files through libsndfile: the output file written in blocks, input files read in blocks.
#include "audio_files.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace qvemu {

namespace {

// Frames [from, from + n) of the first `channels` channels (2 or 4) as interleaved 16-bit
// samples, rounded to the nearest (even on a tie) and saturated. Four frames at a time in vector
// registers where the machine has them: this is most of the work of writing a 16-bit file.
void Interleave16(const float *const ch[4], unsigned channels, uint32_t from, uint32_t n, int16_t *dst) {
    // Both loops share i: where the vector code runs, 10 frames are 8 in registers and 2 in the
    // plain loop at the end; elsewhere that loop does them all.
    uint32_t i = 0;
#ifdef __SSE2__
    if (channels == 4) {
        for (; i + 4 <= n; i += 4) {
            // The conversion rounds by the current mode, to nearest even by default, and the pack
            // below saturates to 16 bits. Values must fit a 32-bit integer first: a larger one
            // converts to the most negative integer, whatever its sign.
            __m128i a = _mm_cvtps_epi32(_mm_loadu_ps(ch[0] + from + i));
            __m128i b = _mm_cvtps_epi32(_mm_loadu_ps(ch[1] + from + i));
            __m128i c = _mm_cvtps_epi32(_mm_loadu_ps(ch[2] + from + i));
            __m128i d = _mm_cvtps_epi32(_mm_loadu_ps(ch[3] + from + i));
            __m128i ab = _mm_packs_epi32(a, b), cd = _mm_packs_epi32(c, d); // a0..a3 b0..b3
            __m128i x = _mm_unpacklo_epi16(ab, _mm_unpackhi_epi64(ab, ab)); // a0 b0 a1 b1 ...
            __m128i y = _mm_unpacklo_epi16(cd, _mm_unpackhi_epi64(cd, cd));
            // Each a-b and c-d pair moves as one 32-bit unit, which gives a0 b0 c0 d0 a1 b1 c1 d1
            // here and frames 2 and 3 in the next store.
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 4 * i), _mm_unpacklo_epi32(x, y));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 4 * i + 8), _mm_unpackhi_epi32(x, y));
        }
    } else {
        for (; i + 4 <= n; i += 4) {
            __m128i a = _mm_cvtps_epi32(_mm_loadu_ps(ch[0] + from + i));
            __m128i b = _mm_cvtps_epi32(_mm_loadu_ps(ch[1] + from + i));
            __m128i ab = _mm_packs_epi32(a, b);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 2 * i),
                             _mm_unpacklo_epi16(ab, _mm_unpackhi_epi64(ab, ab)));
        }
    }
#endif
    for (; i < n; ++i)
        for (size_t c = 0; c < channels; ++c)
            dst[channels * i + c] =
                static_cast<int16_t>(std::clamp(std::nearbyint(ch[c][from + i]), -32768.0f, 32767.0f));
}

} // namespace

// The cast cuts toward zero, so half a step is added first with the sign of the value: 2.5 becomes
// 3 and -2.5 becomes -3. The limits apply after the cast, so the scaled value must already fit an
// int32_t. src and dst must not overlap.
void RoundClamp(const float *__restrict src, uint32_t n, float scale, int32_t lo, int32_t hi, int32_t *__restrict dst) {
    for (uint32_t i = 0; i < n; ++i) {
        float v = src[i] * scale;
        auto x = static_cast<int32_t>(v + std::copysign(0.5f, v)); // no branch on the sign
        dst[i] = std::min(std::max(x, lo), hi);
    }
}

bool OutputFile::Open(const std::string &path, const std::string &sampleFormat, int rate, unsigned channels,
                      uint64_t maxFrames, std::string *problem) {
    // An earlier file is finished first, which also ends its thread before the members it uses are
    // set anew.
    Close(nullptr);
    SF_INFO info{};
    if (!OutputFileFormat(path, sampleFormat, &info.format)) {
        *problem = "the output " + path + " cannot hold " + sampleFormat + " samples";
        return false;
    }
    // A WAV file's sizes are 32 bits: one that may pass them is RF64 from the start; one of
    // unknown length stays WAV and keeps what fits, which the close reports.
    const uint64_t frameBytes = uint64_t{channels} * (SampleSubtype(sampleFormat) == SF_FORMAT_PCM_16   ? 2
                                                      : SampleSubtype(sampleFormat) == SF_FORMAT_PCM_24 ? 3
                                                                                                        : 4);
    // Four channels of 16 bits take 8 bytes a frame, so 4293918719 / 8 gives 536739839 frames. A
    // larger maxFrames selects RF64; a maxFrames of 0 makes this number the limit.
    const uint64_t wavFrames = (uint64_t{UINT32_MAX} - kWavHeadroom) / frameBytes;
    left_ = maxFrames ? maxFrames : UINT64_MAX;
    wavLimited_ = false;
    if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV) {
        if (maxFrames > wavFrames)
            info.format = SF_FORMAT_RF64 | (info.format & SF_FORMAT_SUBMASK);
        else if (maxFrames == 0)
            left_ = wavFrames, wavLimited_ = true;
    }
    if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RAW) // frames for a reader on this machine
        info.format |= SF_ENDIAN_CPU;
    info.samplerate = rate;
    info.channels = static_cast<int>(channels);
    f_ = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f_) {
        *problem = "cannot write the output " + path + ": " + sf_strerror(nullptr);
        return false;
    }
    path_ = path;
    channels_ = channels;
    failed_ = false;
    cut_ = false;
    sub_ = info.format & SF_FORMAT_SUBMASK;
    bool pcm16 = sub_ == SF_FORMAT_PCM_16;
    // Samples come on the 16-bit scale, so 24-bit output multiplies by 256: full scale 32768
    // becomes 8388608 and is held at 8388607. The float format does not use these three values.
    lo_ = pcm16 ? -32768 : -8388608;
    hi_ = pcm16 ? 32767 : 8388607;
    scale_ = pcm16 ? 1.0f : 256.0f;
    // free_, full_ and filling_ point into chunks_, so it gets its final size before an address is
    // taken and must not grow while the file is open. The buffers are made anew because their type
    // and size depend on the format and channels.
    chunks_.clear();
    chunks_.resize(4);
    free_.clear();
    full_.clear();
    for (Chunk &c : chunks_) {
        size_t n = size_t{kChunkFrames} * channels;
        if (sub_ == SF_FORMAT_FLOAT)
            c.flt.reset(new float[n]);
        else if (sub_ == SF_FORMAT_PCM_16)
            c.s16.reset(new int16_t[n]);
        else
            c.pcm.reset(new int32_t[n]);
        free_.push_back(&c);
    }
    // Close leaves this set; it must be cleared before the thread starts, or the new writer would
    // return at its first empty queue.
    closing_ = false;
    writer_ = std::thread(&OutputFile::Writer, this);
    return true;
}

// The lock is held except during the library's write, so Write can queue chunks meanwhile. The
// thread returns only when full_ is empty and closing_ is set, so chunks queued before the close
// still go out.
void OutputFile::Writer() {
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
        cv_.wait(lock, [&] { return !full_.empty() || closing_; });
        if (full_.empty())
            return;
        Chunk *c = full_.front();
        full_.pop_front();
        lock.unlock();
        // Shorts into a 16-bit file go through the library without conversion.
        sf_count_t put = 0;
        if (sub_ == SF_FORMAT_FLOAT)
            put = sf_writef_float(f_, c->flt.get(), c->frames);
        else if (sub_ == SF_FORMAT_PCM_16)
            put = sf_writef_short(f_, c->s16.get(), c->frames);
        else
            put = sf_writef_int(f_, c->pcm.get(), c->frames);
        // A short write is only noted, for Close to report. The chunk goes back to free_ all the
        // same; otherwise Write could wait forever for a free one.
        bool shortWrite = put != static_cast<sf_count_t>(c->frames);
        c->frames = 0;
        lock.lock();
        failed_ = failed_ || shortWrite;
        free_.push_back(c);
        cv_.notify_all();
    }
}

// Copies the frames into the chunk being filled and queues it once full. It blocks when no chunk
// is free, which holds the caller to the speed of the disk.
void OutputFile::Write(const float *const ch[4], uint32_t n) {
    if (!f_)
        return;
    if (n > left_) {
        // Reaching the caller's own maxFrames is a normal end; only frames lost to the WAV limit
        // make Close report a failure.
        cut_ = cut_ || wavLimited_;
        n = static_cast<uint32_t>(left_);
    }
    left_ -= n;
    const unsigned k = channels_;
    for (uint32_t done = 0; done < n;) {
        if (!filling_) {
            std::unique_lock<std::mutex> lock(m_);
            cv_.wait(lock, [&] { return !free_.empty(); });
            // Once taken off free_, the chunk belongs to this thread until it is queued in full_,
            // so it is filled without the lock.
            filling_ = free_.front();
            free_.pop_front();
        }
        // With 65000 frames in the chunk and 4096 to write, 536 complete it and the other 3560 go
        // into the next one.
        uint32_t take = std::min(n - done, kChunkFrames - filling_->frames);
        size_t at = size_t{filling_->frames} * k;
        if (sub_ == SF_FORMAT_FLOAT) {
            for (uint32_t i = 0; i < take; ++i)
                for (size_t c = 0; c < k; ++c)
                    filling_->flt[at + k * i + c] = ch[c][done + i] * (1.0f / 32768.0f);
        } else {
            // Integer samples are made here, so that rounding and saturation do not depend on
            // the library's scaling of floats.
            if (sub_ == SF_FORMAT_PCM_16) {
                Interleave16(ch, k, done, take, filling_->s16.get() + at);
            } else {
                // One channel after another, each take samples long, so that RoundClamp runs over
                // plain arrays; the loop below interleaves them.
                level_.resize(size_t{take} * k);
                for (size_t c = 0; c < k; ++c)
                    RoundClamp(ch[c] + done, take, scale_, lo_, hi_, level_.data() + c * take);
                const int32_t *lv = level_.data();
                int32_t *dst = filling_->pcm.get() + at;
                for (uint32_t i = 0; i < take; ++i)
                    for (size_t c = 0; c < k; ++c)
                        dst[k * i + c] = lv[c * take + i] * 256; // 24 bits in the top of an int
            }
        }
        filling_->frames += take;
        done += take;
        if (filling_->frames == kChunkFrames) {
            std::lock_guard<std::mutex> lock(m_);
            full_.push_back(filling_);
            filling_ = nullptr;
            cv_.notify_all();
        }
    }
}

// Returns true at once when no file is open, so calling it again does no harm. problem may be
// null.
bool OutputFile::Close(std::string *problem) {
    if (!f_)
        return true;
    {
        std::lock_guard<std::mutex> lock(m_);
        // Write queues only full chunks, so the last, partly filled one is handed over here.
        if (filling_ && filling_->frames > 0)
            full_.push_back(filling_);
        filling_ = nullptr;
        closing_ = true;
        cv_.notify_all();
    }
    // The writer uses f_ until it returns, so the join comes before sf_close; after it failed_ can
    // be read without the lock.
    writer_.join();
    int closed = sf_close(f_);
    f_ = nullptr;
    if (!failed_ && closed == 0 && !cut_)
        return true;
    if (problem)
        *problem =
            cut_ ? "the output " + path_ +
                       " reached the 4 GiB a WAV file holds; the frames after it are not in it (an .rf64 or "
                       ".w64 name holds any length)"
                 : "cannot write the output " + path_ + (closed ? std::string(": ") + sf_error_number(closed) : "");
    return false;
}

// When the open fails, ended_ stays true from Close, and Read then gives silence without touching
// the file.
bool InputFile::Open(const std::string &path, std::string *problem) {
    Close();
    SF_INFO info{};
    f_ = sf_open(path.c_str(), SFM_READ, &info);
    if (!f_) {
        *problem = "cannot read the input " + path + ": " + sf_strerror(nullptr);
        return false;
    }
    channels_ = info.channels;
    rate_ = info.samplerate;
    ended_ = false;
    return true;
}

// With 400 frames left and n = 1024, both channels get 400 frames and 624 zeros and the result is
// true; the next call gives only zeros and false. A file that ends exactly at n is found out by
// the next call, which reads nothing.
bool InputFile::Read(float *left, float *right, uint32_t n) {
    sf_count_t got = 0;
    if (!ended_) {
        buf_.resize(size_t{n} * static_cast<size_t>(channels_));
        got = sf_readf_float(f_, buf_.data(), n);
        ended_ = got < static_cast<sf_count_t>(n);
    }
    // A mono file has second = 0, so both sides read the same sample; channels beyond the second
    // are stepped over.
    size_t step = static_cast<size_t>(channels_), second = channels_ > 1 ? 1 : 0;
    for (sf_count_t i = 0; i < got; ++i) {
        left[i] = buf_[static_cast<size_t>(i) * step] * 32768.0f;
        right[i] = buf_[static_cast<size_t>(i) * step + second] * 32768.0f;
    }
    std::fill(left + got, left + n, 0.0f);
    std::fill(right + got, right + n, 0.0f);
    return got > 0;
}

// Setting ended_ keeps a later Read away from the closed handle.
void InputFile::Close() {
    if (f_)
        sf_close(f_);
    f_ = nullptr;
    ended_ = true;
}

} // namespace qvemu
