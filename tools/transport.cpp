/*
 * Puts a session on the card, runs the transport over a range and readies input files at the
 * card's rate. The run is driven by messages: a timer tick reads the locator and decides whether
 * to go on, and posts a quit message that ends the loop in the function that started it. Tick and
 * loop share one state record through a global pointer, so one run at a time is possible. The
 * outcome is judged only after the timer is gone and the transport has been told to stop.
 */
#include "transport.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <unistd.h>
#include <vector>

#include <qvplatform.h>
#include <sndfile.h>

#include "results.h"
#include "soundio.h"
#include "takename.h"
#include "terminal.h"
#include "unfinished.h"

namespace qvtool {

int64_t SetSession(Card &card, const Session &s, const std::string &origin) {
    HQV h = card.Handle();
    Check(qvSetSampleRate(h, static_cast<int32_t>(s.time.rate)), "setting the sample rate");
    card.SetRate(s.time.rate);
    // Bit 1 is mixingMode and bit 0 is set when mixInput is off: mixingMode with mixInput gives 2,
    // neither gives 1.
    Check(qvSetMixingMode(h, static_cast<int16_t>((s.mixingMode ? 2 : 0) | (s.mixInput ? 0 : 1))),
          "setting the mixing mode");
    TakeResolver resolve = [&](const std::string &take, tagSTAMP *st, int64_t *len) {
        try {
            TakeRow t = card.Find(take);
            // Played at another rate, a take would sound sharp or flat.
            if (RateOfId(t.rateId) && RateOfId(t.rateId) != s.time.rate)
                throw Error("take '" + Escaped(t.name) + "' was recorded at " + std::to_string(RateOfId(t.rateId)) +
                            " Hz, the session runs at " + std::to_string(s.time.rate) +
                            " Hz: import it again with --rate " + std::to_string(s.time.rate) +
                            " or set the session's sample_rate");
            *st = t.stamp;
            *len = t.length;
        } catch (const Error &e) {
            throw std::invalid_argument(e.what());
        }
    };
    bool used[8] = {};
    for (const SessionTrack &t : s.tracks) {
        // Session tracks count from 1 and the card's from 0. The number must be 1 to 8, as it also
        // indexes used.
        int16_t n = static_cast<int16_t>(t.number - 1);
        used[n] = true;
        std::vector<QVPLAYLIST> pl = TrackPlaylist(t, resolve, origin);
        std::string what = "setting track " + std::to_string(t.number);
        if (pl.empty())
            Check(qvResetPlayList(h, n), what + "'s playlist");
        else
            Check(qvSetPlayList(h, n, pl.data(), static_cast<int32_t>(pl.size())), what + "'s playlist");
        Check(qvSetTrkVolume(h, n, t.volume), what + "'s volume");
        Check(qvSetTrkPan(h, n, t.pan), what + "'s pan");
        Check(qvTrkMute(h, n, t.mute ? 1 : 0), what + "'s mute");
    }
    for (int16_t n = 0; n < 8; ++n)
        if (!used[n])
            Check(qvResetPlayList(h, n), "emptying track " + std::to_string(n + 1));
    return SessionEnd(s, resolve, origin);
}

namespace {

// State of one run, shared by RunTransport and OnTick. RunTransport fills the first six fields by
// position, so their order must match its initializer.
struct Running {
    Card *card;
    int64_t to;
    TimeBase tb;
    bool quiet;
    bool interrupted = false;
    Progress *shown;
    QVRESULT failure = QV_OK;
    bool stalled = false;
    int32_t lastLoc = -1;
    uint32_t lastMove = 0;
    bool slave = false;
    int32_t start = 0;
    bool moved = false;
};

// A running card moves its locator with every sample; one that stands this long has stopped.
constexpr uint32_t kStallMs = 3000;
Running *gRun = nullptr;

// A peak in decibels below full scale, padded to six columns so that the display does not jump. A
// peak of 4194304 is half of full scale and shows as -6.0; zero has no logarithm and gets its own
// text.
std::string Meter(int32_t peak) {
    double v = std::fabs(static_cast<double>(peak)) / 8388608.0; // the card's 24-bit scale
    char b[16];
    if (v <= 0.0)
        std::snprintf(b, sizeof b, "  -inf");
    else
        std::snprintf(b, sizeof b, "%6.1f", 20.0 * std::log10(v));
    return b;
}

// The checks run in order of weight: a failed read, then a stop request, then the end, then a
// stall. Each posts the quit message and returns, so nothing is drawn after the run is decided.
void OnTick(QVPLATHWND, uint16_t, uint16_t, uint32_t) {
    Running &r = *gRun;
    int32_t loc = 0;
    QVRESULT q = qvGetCurrentLocator(r.card->Handle(), &loc);
    if (q != QV_OK) {
        r.failure = q;
        qvplatPostQuitMessage(1);
        return;
    }
    if (Interrupted()) {
        r.interrupted = true;
        qvplatPostQuitMessage(1);
        return;
    }
    if (loc >= r.to) {
        qvplatPostQuitMessage(0);
        return;
    }
    uint32_t now = qvplatGetTickCount();
    // Once set, moved stays set. A slave is therefore excused from the stall check only until its
    // first movement; if the code stops later, the stall time counts as for any other run.
    r.moved = r.moved || loc != r.start;
    if (loc != r.lastLoc) {
        r.lastLoc = loc;
        r.lastMove = now;
    } else if (r.slave && !r.moved) {
        r.lastMove = now; // waiting for the code
    } else if (now - r.lastMove > kStallMs) {
        r.stalled = true;
        qvplatPostQuitMessage(1);
        return;
    }
    if (!r.quiet) {
        int32_t m[4] = {};
        qvGetOutputMeters(r.card->Handle(), m);
        r.shown->Text(FormatTimecode(loc, r.tb) +
                      (r.slave && !r.moved ? "  waiting for time code on mtc_in"
                                           : "  outputs dB " + Meter(m[0]) + Meter(m[1]) + Meter(m[2]) + Meter(m[3])));
    }
}

} // namespace

std::map<std::string, std::string> LiveKeys(bool connect, const std::string &ports) {
    std::map<std::string, std::string> keys = {{"jack", "on"}};
    if (connect)
        keys["jack_connect"] = ports.empty() ? "system" : ports;
    return keys;
}

RunResult RunTransport(Card &card, int64_t from, int64_t to, const TimeBase &tb, bool quiet, bool live, Follow follow) {
    HQV h = card.Handle();
    Progress shown("");
    Running run{&card, to, tb, quiet, false, &shown};
    run.lastMove = qvplatGetTickCount();
    run.slave = follow == Follow::kSlave;
    run.start = static_cast<int32_t>(from);
    // OnTick takes its state from here, so this must be set before the timer exists and cleared
    // only after the timer is killed.
    gRun = &run;
    Check(qvStartPlayRec(h, static_cast<int32_t>(from)), "starting the transport");
    // On the virtual clock the message loop jumps from timer to timer, so a longer period
    // renders in fewer, larger steps; on the real clock it paces the display.
    uint16_t period = qvplatClockIsVirtual() ? 250 : 40;
    uint16_t timer = qvplatSetTimer(0, 0, period, OnTick);
    if (!timer) {
        qvStopPlayRec(h);
        throw Error("cannot set a timer for the transport");
    }
    QVPLATMSG msg;
    while (qvplatGetMessage(&msg, 0, 0, 0) > 0) {
        qvplatTranslateMessage(&msg);
        qvplatDispatchMessage(&msg);
    }
    qvplatKillTimer(0, timer);
    shown.Done();
    gRun = nullptr;
    // The transport is stopped before any error is raised, so a failed run does not leave it
    // going. The stop's own result is held back so that a failure seen during the run is reported
    // first.
    QVRESULT stop = qvStopPlayRec(h);
    if (run.failure != QV_OK)
        Check(run.failure, "reading the locator");
    Check(stop, "stopping the transport");
    if (run.stalled && !live)
        throw Error("the card's locator stood still for " + std::to_string(kStallMs / 1000) +
                    " seconds: its transport does not run");
    RunResult res;
    res.interrupted = run.interrupted;
    res.stalled = run.stalled;
    res.moved = run.moved;
    int32_t loc = 0;
    Check(qvGetCurrentLocator(h, &loc), "reading the locator");
    // This can lie past to, as the end is noticed only at a tick: at 48000 Hz a 40 ms period is
    // 1920 samples.
    res.stoppedAt = loc;
    return res;
}

// Only the path is made here, and the file is left to the user of the object. Two objects with the
// same folder and suffix share one path, and the first to go removes the file for both.
RunFile::RunFile(const std::string &dir, const std::string &suffix) : path_(RunPrefix(dir) + suffix) {}

RunFile::~RunFile() {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
}

std::string InputAtRate(const std::string &path, int rate, const RunFile &tmp, bool *converted) {
    SF_INFO sfi{};
    SNDFILE *f = sf_open(path.c_str(), SFM_READ, &sfi);
    if (!f)
        throw Error("cannot read " + path + ": " + sf_strerror(nullptr));
    sf_close(f);
    *converted = sfi.samplerate != rate;
    // The rate alone decides: a file already at rate is returned under its own path, and tmp stays
    // unused.
    if (!*converted)
        return path;
    int channels = std::min(sfi.channels, 2);
    // A TakeSource gives one channel, so a stereo file is opened twice and converted side by side.
    std::vector<std::unique_ptr<TakeSource>> src;
    for (int c = 1; c <= channels; ++c)
        src.push_back(std::make_unique<TakeSource>(path, c, rate, false));
    SoundSink sink(tmp.Path(), rate, channels, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    std::vector<int16_t> a(8192), b(8192), frames(8192 * 2);
    Progress progress("converting " + path);
    for (int64_t at = 0; at < src[0]->Length();) {
        size_t n = src[0]->Read(a.data(), a.size());
        // Asking for just the n samples the first channel gave keeps the two channels in step.
        if (channels == 2)
            src[1]->Read(b.data(), n);
        for (size_t i = 0; i < n; ++i) {
            frames[i * static_cast<size_t>(channels)] = a[i];
            if (channels == 2)
                frames[i * 2 + 1] = b[i];
        }
        sink.Write(frames.data(), n);
        at += static_cast<int64_t>(n);
        progress.Update(at, src[0]->Length());
        if (n == 0)
            break;
    }
    // Without Close the sink leaves no file, so a conversion that throws earlier leaves nothing at
    // tmp's path.
    sink.Close();
    return tmp.Path();
}

} // namespace qvtool
