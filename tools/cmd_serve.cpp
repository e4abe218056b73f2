// serve: the card in a web browser. A local HTTP server on the loopback address, behind a
// random token; one card folder, opened once, driven by one worker thread in the order the
// requests came.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <sys/random.h>
#include <thread>
#include <unistd.h>

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <qvplatform.h>
#include <sndfile.h>

#include "commands.h"
#include "diskimage.h"
#include "durable.h"
#include "overview.h"
#include "results.h"
#include "soundio.h"
#include "takename.h"
#include "terminal.h"
#include "transport.h"
#include "unfinished.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace qvtool {

namespace {

// The progress bar control's messages: its range and its position.
constexpr uint16_t kBarSetRange = QVPLAT_WM_USER + 100, kBarSetPos = QVPLAT_WM_USER + 101;
// CancelOne posts this as a WM_COMMAND, which is what a dialog receives when its Cancel button is
// pressed.
constexpr uint16_t kCancel = QVPLAT_IDCANCEL;
// The control with this ID has no text worth showing. OnDialogTimer leaves it out of the texts,
// and its state reaches the page through Hook instead.
constexpr int kBarId = 100;
constexpr const char *kCookie = "qvtoken";
// A GET or HEAD needs the cookie only. Any other method must repeat the token in this header as
// well, and the page's script takes it from the index page.
constexpr const char *kTokenHeader = "X-QV-Token";
constexpr auto kEventEvery = std::chrono::milliseconds(40); // 25 updates a second

// A client's mistake (4xx) as opposed to the card's failure (Error, 500).
struct BadRequest : std::runtime_error {
    // Api passes this on as the HTTP status: 400 for malformed input, 404 for an unknown stamp,
    // 409 for a clash with a taken name or a running dialog.
    int status;
    BadRequest(int st, const std::string &what) : std::runtime_error(what), status(st) {}
};

// 24 random bytes become 48 hexadecimal digits. Digits and letters need no escaping in any of the
// places the token is put: the URL, the cookie, the request header and the HTML of the page.
std::string RandomToken() {
    unsigned char b[24];
    size_t got = 0;
    while (got < sizeof b) {
        ssize_t n = ::getrandom(b + got, sizeof b - got, 0);
        // A signal during the call is no failure, so the loop asks again. The call may also
        // deliver fewer bytes than asked for, which is why got counts up to the full 24.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw Error(std::string("no random numbers for the token: ") + std::strerror(errno));
        got += static_cast<size_t>(n);
    }
    static const char *hex = "0123456789abcdef";
    std::string t;
    for (unsigned char c : b) {
        // High half first, so the byte 0xA7 becomes "a7".
        t += hex[c >> 4];
        t += hex[c & 15];
    }
    return t;
}

// Differences are collected over the whole length instead of returning at the first one, so the
// time taken does not tell how many leading characters were right. A missing cookie or header
// arrives as an empty string and fails on the length, because the token has 48 characters.
bool SameSecret(const std::string &a, const std::string &b) {
    if (a.size() != b.size())
        return false;
    unsigned char d = 0;
    for (size_t i = 0; i < a.size(); ++i)
        d |= static_cast<unsigned char>(a[i] ^ b[i]);
    return d == 0;
}

// Splits the Cookie header at semicolons and returns the value of the first part that begins with
// "qvtoken=". From "a=1; qvtoken=ab" the second part is " qvtoken=ab"; the space is skipped and
// "ab" returned. With the '=' in the key, a cookie whose name merely starts the same does not
// match.
std::string CookieToken(const httplib::Request &req) {
    std::string c = req.get_header_value("Cookie");
    std::string key = std::string(kCookie) + "=";
    for (size_t at = 0; at < c.size();) {
        size_t end = c.find(';', at);
        std::string part = c.substr(at, end == std::string::npos ? std::string::npos : end - at);
        size_t s = part.find_first_not_of(' ');
        if (s != std::string::npos && part.compare(s, key.size(), key) == 0)
            return part.substr(s + key.size());
        // The last part has no semicolon after it. Going on would add 1 to npos, which wraps to 0
        // and starts the scan over without end.
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return "";
}

// Three bytes make 24 bits, cut into four 6-bit indexes into the alphabet. "Man" becomes "TWFu"; a
// remainder of two bytes, "Ma", becomes "TWE=", and of one byte, "M", becomes "TQ==".
std::string Base64(const std::string &in) {
    static const char *t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    size_t i = 0;
    // Written as i + 2 < size because size() - 2 would wrap around for inputs shorter than two
    // bytes.
    for (; i + 2 < in.size(); i += 3) {
        unsigned v = static_cast<unsigned char>(in[i]) << 16 | static_cast<unsigned char>(in[i + 1]) << 8 |
                     static_cast<unsigned char>(in[i + 2]);
        out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], t[v & 63]};
    }
    // One or two bytes are left over. The absent ones count as zero bits, and '=' stands in for
    // each output character that would carry nothing but those.
    if (i < in.size()) {
        unsigned v = static_cast<unsigned char>(in[i]) << 16;
        if (i + 1 < in.size())
            v |= static_cast<unsigned char>(in[i + 1]) << 8;
        out += {t[v >> 18], t[(v >> 12) & 63], i + 1 < in.size() ? t[(v >> 6) & 63] : '=', '='};
    }
    return out;
}

// A file name of the card folder as a page may give it: no folders, no hidden files.
std::string FolderFile(const std::string &name, const std::string &ext) {
    // The character list below has no slash and the first character may not be a dot, so neither a
    // path nor ".." passes and the result can be appended to the folder's name. The extension is
    // compared exactly, with its dot and its case.
    bool ok = !name.empty() && name.size() <= 128 && name[0] != '.' && fs::path(name).extension() == ext;
    for (char c : name)
        ok = ok && (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' || c == ' ');
    if (!ok)
        throw BadRequest(400, "'" + name + "' is not a " + ext + " file name of the card folder");
    return name;
}

// What the page sees change without asking: transport, meters and the disk dialog's progress.
struct Live {
    bool running = false;
    // The locator follows playback, while cue is where the next play begins if the page names no
    // place. Pump stops the transport once the locator reaches playTo. All three count samples.
    int64_t locator = 0, cue = 0, playTo = 0;
    // Set by Play from the session being played, and used by the event stream to write the locator
    // as a timecode. It keeps its value after a stop.
    TimeBase time;
    // Output levels from 0 to 1, already scaled by Pump and set to zero when the transport stops.
    float meters[4] = {};
    // The disk dialog that runs or ran last.
    std::string task, caption, result;
    // taskOk is written when a dialog ends, so while taskRunning is true it still tells how the
    // dialog before went.
    bool taskRunning = false, taskOk = false;
    struct DialogText {
        int id, x, y; // control ID (or -1), place in the dialog in pixels
        std::string text;
    };
    std::vector<DialogText> texts; // in template order
    // Both are stored as the bar's messages deliver them, so the page has to relate pos to range
    // itself.
    long range = 0, pos = 0;
    uint64_t diskVersion = 0; // counts the changes of the disk, so pages reload what they show
};

class Server;
// The timer callback gets no context pointer, so it finds its Server here. RunDialog sets it
// before it creates the timer.
Server *gServer = nullptr;

// Owns the card and the single thread that uses it. HTTP threads hand closures over with Do or
// Post and never call the card themselves; what they may read at any time is a copy of live_. Two
// mutexes divide the shared state: qm_ for the queue and quit_, lm_ for live_.
class Server {
  public:
    Server(const CardOptions &c, const LiveOptions &live, std::string webDir)
        : options_(c), live_options_(live), web_(std::move(webDir)) {}

    // The card is opened on the worker, so that opening, use and closing all happen on one thread.
    // The promise brings back either success or the exception, and Start returns only when the
    // card and the cache exist, so Do may be called right after it.
    void Start() {
        std::promise<void> ready;
        auto opened = ready.get_future();
        worker_ = std::thread([this, &ready] {
            try {
                // Users watch the page in real time; the card's outputs go to a file of the folder,
                // or live to a JACK server.
                CardFolder folder = LoadFolder(ChooseFolder(options_.card));
                outputs_ = folder.dir + "/serve-outputs.wav";
                std::map<std::string, std::string> keys = {{"output", outputs_}, {"output_format", "float"}};
                // The whole map is replaced, not added to, so with JACK no output file is
                // configured.
                if (live_options_.jack)
                    keys = LiveKeys(live_options_.connect, live_options_.ports);
                card_ = std::make_unique<Card>(options_, keys, std::map<std::string, std::string>{{"clock", "real"}});
                // The server changes the disk: what a killed run left unfinished goes first.
                if (card_->DiskState() == QV_OK)
                    card_->ClearUnfinished();
                cache_ = std::make_unique<PeakCache>(PeakCachePath(*card_));
                ready.set_value();
            } catch (...) {
                // The worker ends here without entering Loop. Start then gets the exception from
                // the future, joins the thread and throws it on; destroying a thread that was not
                // joined would end the program.
                ready.set_exception(std::current_exception());
                return;
            }
            Loop();
        });
        try {
            opened.get();
        } catch (...) {
            worker_.join();
            throw;
        }
    }

    // Jobs queued before quit_ was set still run, since Loop empties its queue before it leaves.
    // The joinable test lets Stop be called again, or after a Start that failed.
    void Stop() {
        {
            std::lock_guard<std::mutex> lk(qm_);
            quit_ = true;
        }
        qcv_.notify_all();
        if (worker_.joinable())
            worker_.join();
    }

    // Runs f on the worker after everything posted before it; its exception comes back here.
    template <class F> auto Do(F f) -> decltype(f(std::declval<Card &>())) {
        using R = decltype(f(std::declval<Card &>()));
        // A packaged_task can only be moved, but std::function needs something it can copy, hence
        // the shared pointer. The task stores f's exception in the future, and fut.get() throws it
        // on the calling thread.
        auto task = std::make_shared<std::packaged_task<R()>>([this, f] { return f(*card_); });
        auto fut = task->get_future();
        {
            std::lock_guard<std::mutex> lk(qm_);
            // Checked under the same lock as the push, so a job is either refused here or certain
            // to run before the worker ends; otherwise fut.get() could wait for ever. For the same
            // reason a job must not call Do itself: it would wait for the thread it is running on.
            if (quit_)
                throw Error("the server is stopping");
            queue_.push_back([task] { (*task)(); });
        }
        qcv_.notify_all();
        return fut.get();
    }

    // Queues f without waiting for it.
    void Post(std::function<void(Card &)> f) {
        {
            std::lock_guard<std::mutex> lk(qm_);
            // A job posted during the stop is dropped in silence, as nobody waits for its result.
            if (quit_)
                return;
            // Unlike in Do there is no future to carry an exception, and Loop catches none, so f
            // must not throw.
            queue_.push_back([this, f = std::move(f)] { f(*card_); });
        }
        qcv_.notify_all();
    }

    // Copies everything under the lock, so the caller sees one consistent moment. It does not go
    // through the queue and therefore answers even while a disk dialog occupies the worker.
    Live Snapshot() {
        std::lock_guard<std::mutex> lk(lm_);
        return live_;
    }
    void DiskChanged() {
        std::lock_guard<std::mutex> lk(lm_);
        ++live_.diskVersion;
    }
    // Has no lock of its own. Call it from jobs on the worker only, as the handlers do.
    PeakCache &Cache() { return *cache_; }
    const std::string &Web() const { return web_; }

    // Transport, on the worker.
    void Play(Card &card, const Session &s, int64_t from, int64_t end) {
        // The session must already be set on the card. Check comes before live_ is touched, so a
        // start that fails leaves the page's state as it was.
        Check(qvStartPlayRec(card.Handle(), static_cast<int32_t>(from)), "starting the transport");
        std::lock_guard<std::mutex> lk(lm_);
        live_.running = true;
        live_.locator = live_.cue = from;
        live_.playTo = end;
        live_.time = s.time;
    }
    // The result is kept and checked last: whatever the library answers, the page is told that the
    // transport stands, with its meters at zero. The locator is read after the stop, so cue
    // becomes the place where playback really ended.
    void StopTransport(Card &card) {
        QVRESULT r = qvStopPlayRec(card.Handle());
        int32_t loc = 0;
        qvGetCurrentLocator(card.Handle(), &loc);
        {
            std::lock_guard<std::mutex> lk(lm_);
            live_.running = false;
            live_.locator = live_.cue = loc;
            std::fill(std::begin(live_.meters), std::end(live_.meters), 0.0f);
        }
        Check(r, "stopping the transport");
    }
    // A locate while running restarts there; the page never sees the transport stopped between.
    void Locate(Card &card, int64_t at) {
        if (IsRunning()) {
            int64_t end;
            {
                std::lock_guard<std::mutex> lk(lm_);
                end = live_.playTo;
            }
            // Inside the session the transport is stopped and started again without writing live_
            // in between. At or past the end there is nothing to play, so it stops and only the
            // cue moves.
            if (at < end) {
                Check(qvStopPlayRec(card.Handle()), "stopping the transport");
                QVRESULT r = qvStartPlayRec(card.Handle(), static_cast<int32_t>(at));
                std::lock_guard<std::mutex> lk(lm_);
                // Recorded before Check can throw, so a restart that fails shows as stopped and
                // Pump does not go on polling a transport that stands.
                live_.running = r == QV_OK;
                live_.locator = live_.cue = at;
                Check(r, "starting the transport");
                return;
            }
            StopTransport(card);
        }
        std::lock_guard<std::mutex> lk(lm_);
        // Comes after StopTransport, which sets the cue to its own stopping place and would
        // overwrite this one.
        live_.locator = live_.cue = at;
    }
    bool IsRunning() {
        std::lock_guard<std::mutex> lk(lm_);
        return live_.running;
    }

    // The library's disk dialogs, on the worker: their texts and bar seen through the message hook.
    void RunDialog(Card &card, const std::string &what) {
        {
            // The last dialog's texts, bar and result are cleared before the new one opens, so the
            // page does not show them under the new task's name.
            std::lock_guard<std::mutex> lk(lm_);
            live_.task = what;
            live_.taskRunning = true;
            live_.caption.clear();
            live_.result.clear();
            live_.texts.clear();
            live_.range = live_.pos = 0;
        }
        // A cancel asked for before this dialog began must not end it. cancelSent_ needs no reset
        // here, because the timer clears it as soon as it sees cancel_ false.
        cancel_ = false;
        dialog_ = 0;
        children_.clear();
        gServer = this;
        qvplatSetMessageHook(Hook, this);
        // The library's call below keeps the worker until the dialog is done, so Loop cannot run
        // Pump or other jobs meanwhile. Every 30 ms this timer reads the dialog's texts and passes
        // on a cancel.
        uint16_t timer = qvplatSetTimer(0, 0, 30, OnDialogTimer);
        QVRESULT r = what == "format" ? qvFormatSDisk(card.Handle(), 0) : qvDefragmentSDisk(card.Handle(), 0);
        if (timer)
            qvplatKillTimer(0, timer);
        qvplatSetMessageHook(nullptr, nullptr);
        // Copied once, since a request may set the flag at any moment and the result text and
        // taskOk have to agree.
        bool cancelled = cancel_;
        std::string result;
        // A cancel can end in two ways: the library returns an error, whose text is added, or it
        // returns QV_OK although the work was cut short. Only QV_OK without a cancel counts as
        // done.
        if (r != QV_OK)
            result = (cancelled ? "cancelled: " : "failed: ") + ResultString(r);
        else if (cancelled)
            result = "cancelled: the takes moved so far stay where they are now";
        else
            result = what == "format" ? "formatted: the Sounddisk is empty" : "defragmented";
        std::lock_guard<std::mutex> lk(lm_);
        live_.taskRunning = false;
        live_.taskOk = r == QV_OK && !cancelled;
        live_.result = result;
        // Counted after a failure or a cancel too, because part of the work may already have
        // changed the disk.
        ++live_.diskVersion;
    }
    // Only sets a flag, so any thread may call it. The windows are touched later, by OnDialogTimer
    // on the worker.
    void Cancel() { cancel_ = true; }

  private:
    // Takes at most one job per turn and pumps after each, so a long queue does not keep the
    // library's timers or the page's meters waiting for its end.
    void Loop() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> lk(qm_);
                // The timeout sets the pace of Pump when no jobs come: every 10 ms while the
                // transport runs, every 50 ms while it stands. A new job or the stop ends the wait
                // early.
                qcv_.wait_for(lk, std::chrono::milliseconds(IsRunningUnlocked() ? 10 : 50),
                              [&] { return quit_ || !queue_.empty(); });
                // The queue is looked at before quit_, so the worker leaves only when nothing is
                // left in it and each caller waiting in Do gets an answer.
                if (!queue_.empty()) {
                    job = std::move(queue_.front());
                    queue_.pop_front();
                } else if (quit_) {
                    break;
                }
            }
            // Runs after qm_ is released, so other threads can queue jobs while this one works.
            if (job)
                job();
            Pump();
        }
        // Closing happens here, on the thread that opened the card: the transport first, then the
        // cache is written if it changed, then the cache and the card are released.
        if (IsRunning())
            qvStopPlayRec(card_->Handle());
        if (cache_->Dirty())
            cache_->Save();
        cache_.reset();
        card_.reset();
    }
    // It does take lm_, and Loop calls it while holding qm_. The order is thus qm_ before lm_, and
    // code that holds lm_ must not call Do or Post, which could deadlock.
    bool IsRunningUnlocked() {
        std::lock_guard<std::mutex> lk(lm_);
        return live_.running;
    }

    // The library's timers, and the transport's locator and meters while it runs.
    void Pump() {
        // Messages are taken until none is left, whether or not the transport runs, because the
        // library's timers arrive as messages.
        QVPLATMSG msg;
        while (qvplatPeekMessage(&msg, 0, 0, 0, QVPLAT_PM_REMOVE)) {
            qvplatTranslateMessage(&msg);
            qvplatDispatchMessage(&msg);
        }
        if (!IsRunning())
            return;
        HQV h = card_->Handle();
        int32_t loc = 0, m[4] = {};
        qvGetCurrentLocator(h, &loc);
        qvGetOutputMeters(h, m);
        bool end = false;
        {
            std::lock_guard<std::mutex> lk(lm_);
            live_.locator = loc;
            for (int i = 0; i < 4; ++i)
                live_.meters[i] = static_cast<float>(std::min(1.0, std::fabs(m[i]) / 8388608.0));
            // The decision is made under the lock but carried out after it, since StopTransport
            // takes lm_ itself and a std::mutex cannot be locked twice by one thread. The meter
            // line above drops the sign and divides by 8388608, so a reading of -4194304 gives 0.5
            // and anything beyond 8388608 gives 1.
            end = loc >= live_.playTo;
        }
        if (end)
            StopTransport(*card_);
    }

    // Posted, not sent: the dialog handles the command when it next takes its messages, not inside
    // this callback.
    static int16_t CancelOne(QVPLATHWND hwnd, intptr_t) {
        qvplatPostMessage(hwnd, QVPLAT_WM_COMMAND, kCancel, 0);
        return 1;
    }

    static void OnDialogTimer(QVPLATHWND, uint16_t, uint16_t, uint32_t) {
        Server &s = *gServer;
        // cancel_ stays set until the next dialog begins, and the timer keeps firing. cancelSent_
        // makes sure that one request posts the command once and not every 30 ms.
        if (s.cancel_ && !s.cancelSent_) {
            s.cancelSent_ = true;
            qvplatEnumWindows(CancelOne, 0);
        }
        if (!s.cancel_)
            s.cancelSent_ = false;
        // dialog_ is 0 until Hook has seen the dialog's start, and its window may be gone before
        // the timer is removed.
        if (!s.dialog_ || !qvplatIsWindow(s.dialog_))
            return;
        char buf[256];
        std::vector<Live::DialogText> texts;
        QVPLATRECT dr{};
        qvplatGetWindowRect(s.dialog_, &dr);
        for (QVPLATHWND c : s.children_) {
            // Windows are added to children_ when created but not taken out when destroyed, so
            // each one is tested before use.
            if (!qvplatIsWindow(c))
                continue;
            char cls[32] = {};
            qvplatGetClassName(c, cls, sizeof cls);
            int id = qvplatGetDlgCtrlID(c);
            // Buttons are left out along with the bar, as the texts are for display and the page
            // cancels through its own request.
            if (id == kBarId || std::strcmp(cls, "BUTTON") == 0)
                continue;
            qvplatGetWindowText(c, buf, sizeof buf);
            QVPLATRECT cr{};
            qvplatGetWindowRect(c, &cr);
            // Both rectangles use the same coordinates, so the difference is the place within the
            // dialog: a child at left 130 in a dialog at left 100 gets x = 30.
            texts.push_back({id, static_cast<int>(cr.left - dr.left), static_cast<int>(cr.top - dr.top), buf});
        }
        qvplatGetWindowText(s.dialog_, buf, sizeof buf);
        // The list is built first and moved in under the lock, so the lock is not held during the
        // window calls and Snapshot never sees half a list.
        std::lock_guard<std::mutex> lk(s.lm_);
        s.live_.caption = buf;
        s.live_.texts = std::move(texts);
    }

    // Sees the messages of the library's windows while RunDialog runs. It picks out the dialog
    // itself, its child windows in the order of their creation, and the bar's two values. Like the
    // timer it runs on the worker, so dialog_ and children_ need no lock, but live_ does.
    static void Hook(void *ctx, QVPLATHWND hWnd, uint16_t uMsg, uint16_t, intptr_t lParam) {
        auto &s = *static_cast<Server *>(ctx);
        switch (uMsg) {
        case QVPLAT_WM_INITDIALOG:
            s.dialog_ = hWnd;
            break;
        case QVPLAT_WM_CREATE:
            // A window without a parent is a top-level one, such as the dialog, and is no text to
            // collect.
            if (qvplatGetParent(hWnd) != 0)
                s.children_.push_back(hWnd);
            break;
        // Recognised by the message number alone, whichever window it goes to.
        case kBarSetRange:
        case kBarSetPos: {
            std::lock_guard<std::mutex> lk(s.lm_);
            (uMsg == kBarSetRange ? s.live_.range : s.live_.pos) = static_cast<long>(lParam);
            break;
        }
        default:
            break;
        }
    }

    CardOptions options_;
    LiveOptions live_options_;
    std::string web_, outputs_;
    // Created and destroyed on the worker. The cache is released before it.
    std::unique_ptr<Card> card_;
    std::unique_ptr<PeakCache> cache_;
    std::thread worker_;
    // Guards queue_ and quit_.
    std::mutex qm_;
    std::condition_variable qcv_;
    std::deque<std::function<void()>> queue_;
    bool quit_ = false;
    // Guards live_. It is held only for short copies and updates, never across a wait, so the
    // event stream does not stall the worker.
    std::mutex lm_;
    Live live_;
    // Set by HTTP threads and by the thread that watches for the stop, read on the worker; atomic
    // because no mutex covers it.
    std::atomic<bool> cancel_{false};
    bool cancelSent_ = false;
    QVPLATHWND dialog_ = 0;
    std::vector<QVPLATHWND> children_;
};

// A take whose rate ID yields 0 is reported at the card's rate. The duration text is worked out
// from the same rate, so both fields agree.
json TakeJson(const TakeRow &t, uint32_t cardRate) {
    uint32_t rate = RateOfId(t.rateId) ? RateOfId(t.rateId) : cardRate;
    return {{"index", t.index},      {"stamp", StampHex(t.stamp)},
            {"name", t.name},        {"length", t.length},
            {"rate", rate},          {"time", FormatDuration(t.length, rate)},
            {"position", t.position}};
}

// Searches the current take list on every call, so a take deleted meanwhile gives 404 and not an
// old row. The row returned is a copy.
TakeRow FindStamp(const Card &card, const std::string &stamp) {
    tagSTAMP st;
    if (!ParseStampHex(stamp, &st))
        throw BadRequest(400, "a take is named by its stamp, 16 hexadecimal digits");
    for (const TakeRow &t : card.Takes())
        if (std::memcmp(&t.stamp, &st, sizeof st) == 0)
            return t;
    throw BadRequest(404, "no take has the stamp " + stamp);
}

// Overviews as bytes: per column the maximum and the minimum, as signed 8-bit values.
std::string OverviewBytes(const Peaks &p, int64_t from, int64_t to, int width) {
    // Each column yields three bytes, not two: maximum, minimum and RMS. A width of 240 thus gives
    // 720 bytes, which Base64 turns into 960 characters.
    std::vector<PeakColumn> cols = PeaksAcross(p, from, to, width);
    std::string b;
    b.reserve(cols.size() * 3);
    // Brings a 16-bit value down to eight bits by dividing by 256. The clamp makes the range
    // symmetric: -32768 would give -128 and becomes -127.
    auto q = [](int v) { return static_cast<char>(static_cast<signed char>(std::clamp(v / 256, -127, 127))); };
    for (const PeakColumn &c : cols) {
        // A column with any sound stays visible when scaled down to eight bits.
        int hi = c.max > 0 ? std::max(1, c.max / 256) : c.max / 256, lo = c.min < 0 ? std::min(-1, c.min / 256) : 0;
        // hi is already divided by 256, and q divides again, hence the multiplication. A maximum
        // of 100 would become 0 but is raised to 1 above; 12800 gives 50.
        b += q(hi * 256);
        b += q(lo * 256);
        // The RMS has no such floor: values under 256 become 0, and 32767 gives 127.
        b += q(std::min<int>(c.rms, 32767));
    }
    return b;
}

// Turns the parser's complaint into a 400, because the mistake is in what the page sent or named
// and not in the card.
Session SessionOf(const std::string &text, const std::string &origin) {
    try {
        return ParseSession(text, origin);
    } catch (const SessionError &e) {
        throw BadRequest(400, e.what());
    }
}

// What the page draws of a session: every segment in samples, with its take resolved.
json ResolvedSession(Card &card, PeakCache &cache, const Session &s) {
    SessionPicture pic = PictureOfSession(card, cache, s, "");
    json tracks = json::array();
    for (const PictureTrack &t : pic.tracks) {
        json segs = json::array();
        for (const PictureSegment &g : t.segments) {
            // The picture knows a take by its name only. The lookup adds the stamp, which the
            // other requests ask for, and the take's full length.
            TakeRow row = card.Find(g.take);
            segs.push_back({{"start", g.start},
                            {"length", g.length},
                            {"offset", g.offset},
                            {"take", g.take},
                            {"stamp", StampHex(row.stamp)},
                            {"take_length", row.length},
                            {"begin_volume", g.beginVolume / 32768.0},
                            {"end_volume", g.endVolume / 32768.0},
                            {"fade_in", g.fadeIn},
                            {"fade_out", g.fadeOut}});
        }
        tracks.push_back({{"track", t.number},
                          {"mute", t.mute},
                          {"volume", t.volume / 32768.0},
                          {"pan", t.pan},
                          {"segments", segs}});
    }
    // Volumes above are divided by 32768, so 32768 is sent as 1.0 and 16384 as 0.5.
    json j = {{"sample_rate", s.time.rate}, {"frame_rate", s.time.fps}, {"end", pic.end}, {"tracks", tracks}};
    // A negative recordFrom means no recording range, and the field is then absent.
    if (s.recordFrom >= 0)
        j["record"] = {s.recordFrom, s.recordTo};
    // Drawing may have put new peaks into the cache; they are written now so that they outlast the
    // server.
    if (cache.Dirty())
        cache.Save();
    return j;
}

// The answers go uncompressed: on the loopback the time to compress is all cost and no gain (the
// library compresses plain "application/json" only).
void SendJson(httplib::Response &res, const json &j, int status = 200) {
    // The state of the card changes between two equal requests, so the browser must not reuse an
    // earlier answer.
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(j.dump(), "application/json; charset=utf-8");
}

// Runs a handler and turns what it throws into a status and a message for the page.
template <class F> httplib::Server::Handler Api(F f) {
    // The order of the catches matters: BadRequest and json::exception are std::exceptions too,
    // and the last branch would report them as 500. A missing field, thrown by at() in a handler,
    // therefore comes out as 400.
    return [f](const httplib::Request &req, httplib::Response &res) {
        try {
            f(req, res);
        } catch (const BadRequest &e) {
            SendJson(res, {{"error", e.what()}}, e.status);
        } catch (const json::exception &e) {
            SendJson(res, {{"error", std::string("malformed request: ") + e.what()}}, 400);
        } catch (const std::exception &e) {
            SendJson(res, {{"error", e.what()}}, 500);
        }
    };
}

json Body(const httplib::Request &req) {
    // An empty body counts as {}, so a handler that needs a field reports that field as missing
    // and not a syntax error.
    json j = json::parse(req.body.empty() ? "{}" : req.body);
    if (!j.is_object())
        throw BadRequest(400, "the request's body is a JSON object");
    return j;
}

std::atomic<bool> gStop{false};
// A signal handler may do very little, so it only sets the flag. The watch thread in CmdServe does
// the actual stopping.
void OnSignal(int) { gStop = true; }

std::string FindWebDir() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        // Two levels up from the program and down again: /usr/bin/qvtool looks in
        // /usr/share/qvtool/web. The pages count as installed only if index.html is there.
        fs::path installed = exe.parent_path().parent_path() / "share" / "qvtool" / "web";
        if (fs::exists(installed / "index.html", ec))
            return installed.string();
    }
#if defined(QVTOOL_WEB_SOURCE) && defined(QVTOOL_BUILD_DIR)
    // The source tree's pages serve the tool of its build tree only: an installed tool uses its own.
    if (!ec && exe.string().rfind(QVTOOL_BUILD_DIR "/", 0) == 0 &&
        fs::exists(fs::path(QVTOOL_WEB_SOURCE) / "index.html", ec))
        return QVTOOL_WEB_SOURCE;
#endif
    throw Error("the web pages are not installed beside qvtool (share/qvtool/web)");
}

std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw Error("cannot read " + path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

int CmdServe(const CardOptions &c, const ServeOptions &o) {
    // FindWebDir throws if there are no pages, before the card is opened.
    Server server(c, o.live, FindWebDir());
    server.Start();
    std::string token = RandomToken();
    httplib::Server http;
    // Binding is separate from listening, so the port is known before the hosts, the origins and
    // the printed URL are made from it. With port 0 the system picks a free one.
    int port = o.port ? (http.bind_to_port("127.0.0.1", o.port) ? o.port : -1) : http.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
        // The worker has to be joined before the exception leaves, or the destruction of its
        // running thread would end the program.
        server.Stop();
        throw Error("cannot listen on 127.0.0.1" + (o.port ? ":" + std::to_string(o.port) : std::string()) + ": " +
                    std::strerror(errno));
    }
    const std::string p = std::to_string(port);
    // Browsers put the port into the Host header when it is not the default one, so the names are
    // compared with it.
    const std::string hosts[] = {"127.0.0.1:" + p, "localhost:" + p};
    const std::string origins[] = {"http://127.0.0.1:" + p, "http://localhost:" + p};

    // Runs before every route and before the static files, so no handler below checks the token
    // itself. Handled ends the request with the answer set here; Unhandled lets it go on to its
    // route.
    http.set_pre_routing_handler([&](const httplib::Request &req, httplib::Response &res) {
        auto refuse = [&](const std::string &why) {
            res.status = 403;
            res.set_content(why + "\n", "text/plain");
            return httplib::Server::HandlerResponse::Handled;
        };
        // No DNS rebinding: the page is this server's only under its own names.
        std::string host = req.get_header_value("Host");
        if (host != hosts[0] && host != hosts[1])
            return refuse("forbidden: the Host header names another server");
        // A request without an Origin header goes on to the token checks, because browsers leave
        // it out of ordinary page loads.
        if (req.has_header("Origin")) {
            std::string origin = req.get_header_value("Origin");
            if (origin != origins[0] && origin != origins[1])
                return refuse("forbidden: a request from another site");
        }
        // The printed URL is opened first and has no cookie yet, so this comes before the cookie
        // test. It exchanges the token for the cookie and redirects to "/", which takes the token
        // out of the address bar.
        if (req.method == "GET" && req.path == "/" && req.has_param("token")) {
            if (!SameSecret(req.get_param_value("token"), token))
                return refuse("forbidden: wrong token");
            // HttpOnly hides the cookie from the page's script, which is why the index page
            // carries the token as well. SameSite=Strict keeps the browser from sending it with
            // requests that other sites start.
            res.set_header("Set-Cookie", std::string(kCookie) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict");
            res.set_redirect("/", 303);
            return httplib::Server::HandlerResponse::Handled;
        }
        if (!SameSecret(CookieToken(req), token))
            return refuse("forbidden: open the URL with the token that qvtool serve printed");
        if (req.method != "GET" && req.method != "HEAD" && !SameSecret(req.get_header_value(kTokenHeader), token))
            return refuse("forbidden: a change needs the page's token in its header");
        res.set_header("Referrer-Policy", "no-referrer");
        res.set_header("X-Content-Type-Options", "nosniff");
        // Scripts fall under default-src 'self', so inline scripts in index.html would not run;
        // they have to be files under /static.
        res.set_header("Content-Security-Policy",
                       "default-src 'self'; img-src 'self' data: blob:; style-src 'self'; frame-ancestors 'none'");
        return httplib::Server::HandlerResponse::Unhandled;
    });

    // The page with the token it sends with every change; the cookie alone is not enough.
    std::string index = ReadFile(server.Web() + "/index.html");
    // The marker is nine characters long, and only its first occurrence is replaced. The page is
    // read once, so a changed index.html shows after a restart.
    size_t mark = index.find("{{token}}");
    if (mark != std::string::npos)
        index.replace(mark, 9, token);
    http.Get("/", [&](const httplib::Request &, httplib::Response &res) {
        res.set_header("Cache-Control", "no-store");
        res.set_content(index, "text/html; charset=utf-8");
    });
    http.set_mount_point("/static", server.Web());
    // Browsers run a module script only if it is served with a JavaScript type.
    http.set_file_extension_and_mimetype_mapping("js", "text/javascript");
    http.set_file_extension_and_mimetype_mapping("mjs", "text/javascript");

    http.Get("/api/info", Api([&](const httplib::Request &, httplib::Response &res) {
                 // Read before the job runs. If the disk changes in between, the answer carries
                 // the older number and the page reloads once too often, not once too few.
                 uint64_t version = server.Snapshot().diskVersion;
                 bool live = o.live.jack;
                 SendJson(res, server.Do([version, live](Card &card) {
                     char serial[13] = {};
                     qvGetSerialNr(card.Handle(), serial, sizeof serial);
                     QVRESULT state = card.DiskState();
                     json j = {{"folder", card.Folder().dir},
                               {"live", live},
                               {"serial", serial},
                               {"sectors", card.Config().sectors},
                               {"bytes", static_cast<uint64_t>(card.Config().sectors) * kSectorBytes},
                               {"sample_rate", card.Rate()},
                               {"disk_state", state},
                               {"disk_state_text", state == QV_OK ? "usable" : ResultString(state)},
                               {"disk_version", version}};
                     // On an unusable disk the three fields about takes and free space are absent,
                     // and the answer is still a success so that the page can offer to format.
                     if (state == QV_OK) {
                         int32_t count = 0, free = 0;
                         qvGetTakeCount(card.Handle(), &count);
                         qvGetNthLargestFreeSpace(card.Handle(), 1, &free);
                         j["takes"] = count;
                         j["largest_free"] = free;
                         j["largest_free_time"] = FormatDuration(free, card.Rate());
                     }
                     return j;
                 }));
             }));
    http.Get("/api/check", Api([&](const httplib::Request &, httplib::Response &res) {
                 SendJson(res, server.Do([](Card &card) {
                     // Reads the image file directly but on the worker, so no other request
                     // changes the disk meanwhile. A table that cannot be read is a finding,
                     // reported as the only problem, and not a failed request.
                     ImageTable table;
                     std::string err;
                     if (!ReadImageTable(card.Config().disk, &table, &err))
                         return json{{"good", false}, {"problems", json::array({err})}};
                     std::vector<std::string> problems = CheckImageTable(table, card.Config().sectors);
                     return json{{"good", problems.empty()}, {"labelled", table.labelled}, {"problems", problems}};
                 }));
             }));
    http.Get("/api/takes", Api([&](const httplib::Request &, httplib::Response &res) {
                 SendJson(res, server.Do([](Card &card) {
                     json a = json::array();
                     if (card.DiskState() == QV_OK)
                         for (const TakeRow &t : card.Takes())
                             a.push_back(TakeJson(t, card.Rate()));
                     return a;
                 }));
             }));
    // Every take's overview in one answer, from the cache; missing ones are read once.
    http.Get("/api/overviews", Api([&](const httplib::Request &req, httplib::Response &res) {
                 // atoi gives 0 for text that is no number, so such a width is refused along with
                 // 0.
                 int width = req.has_param("width") ? std::atoi(req.get_param_value("width").c_str()) : 240;
                 if (width < 1 || width > 4096)
                     throw BadRequest(400, "width: 1 to 4096 columns");
                 SendJson(res, server.Do([&](Card &card) {
                     json takes = json::object();
                     if (card.DiskState() == QV_OK) {
                         // Collects the key and length of every take now on the disk for Save.
                         // With an unusable disk Save is not called, so an empty list does not
                         // reach it.
                         std::map<uint64_t, int64_t> keep;
                         for (const TakeRow &t : card.Takes()) {
                             const Peaks &p = CachedPeaks(card.Handle(), server.Cache(), t);
                             takes[StampHex(t.stamp)] = Base64(OverviewBytes(p, 0, p.length, width));
                             keep[PeakCache::Key(t.stamp)] = t.length;
                         }
                         server.Cache().Save(&keep);
                     }
                     return json{{"width", width}, {"takes", takes}};
                 }));
             }));
    http.Get(
        "/api/peaks", Api([&](const httplib::Request &req, httplib::Response &res) {
            int width = std::atoi(req.get_param_value("width").c_str());
            if (width < 1 || width > 8192)
                throw BadRequest(400, "width: 1 to 8192 columns");
            int64_t from = std::atoll(req.get_param_value("from").c_str());
            // Without "to" the range runs to the end of the take, since the smaller of this value
            // and the take's length is used below.
            int64_t to = req.has_param("to") ? std::atoll(req.get_param_value("to").c_str()) : INT64_MAX;
            SendJson(res, server.Do([&](Card &card) {
                TakeRow t = FindStamp(card, req.get_param_value("stamp"));
                const Peaks &p = CachedPeaks(card.Handle(), server.Cache(), t);
                return json{{"width", width}, {"data", Base64(OverviewBytes(p, from, std::min(to, p.length), width))}};
            }));
        }));
    http.Post("/api/rename", Api([&](const httplib::Request &req, httplib::Response &res) {
                  json b = Body(req);
                  std::string name = b.at("name").get<std::string>();
                  if (std::string problem = TakeNameProblem(name); !problem.empty())
                      throw BadRequest(400, problem);
                  SendJson(res, server.Do([&](Card &card) {
                      // Looking up the take, testing the name and renaming are one job, so no
                      // other request can claim the name in between.
                      TakeRow t = FindStamp(card, b.at("stamp").get<std::string>());
                      try {
                          CheckNameFree(card, name, false, &t.stamp);
                      } catch (const Error &e) {
                          throw BadRequest(409, e.what());
                      }
                      Check(qvSetTakeName(card.Handle(), &t.stamp, name.c_str()), "renaming take '" + t.name + "'");
                      // The row is a copy from before the change, so the answer needs the new name
                      // put in.
                      t.name = name;
                      return TakeJson(t, card.Rate());
                  }));
                  // Reached only if the job did not throw, so a refused rename makes no page
                  // reload.
                  server.DiskChanged();
              }));
    http.Post("/api/delete", Api([&](const httplib::Request &req, httplib::Response &res) {
                  json b = Body(req);
                  SendJson(res, server.Do([&](Card &card) {
                      TakeRow t = FindStamp(card, b.at("stamp").get<std::string>());
                      Check(qvTakeDelete(card.Handle(), &t.stamp), "deleting take '" + t.name + "'");
                      return json{{"deleted", StampHex(t.stamp)}};
                  }));
                  server.DiskChanged();
              }));
    http.Get("/api/export", Api([&](const httplib::Request &req, httplib::Response &res) {
                 std::string format = req.has_param("format") ? req.get_param_value("format") : "wav";
                 if (format != "wav" && format != "flac")
                     throw BadRequest(400, "format: wav or flac");
                 auto file = std::make_shared<std::string>();
                 // The job writes the sound file and returns the take's name. Reading the file
                 // back happens on the HTTP thread, which leaves the worker free.
                 std::string name = server.Do([&](Card &card) {
                     TakeRow t = FindStamp(card, req.get_param_value("stamp"));
                     *file = RunPrefix(card.Folder().dir) + "-export-" + StampHex(t.stamp) + "." + format;
                     ExportOne(card, t, *file, SubtypeForName("pcm16"));
                     return t.name;
                 });
                 std::string body = ReadFile(*file);
                 // The contents are in memory by now, so the file can go before the answer is
                 // sent.
                 std::remove(file->c_str());
                 // Anything but letters, digits, '-' and '_' becomes '_', so "Snare 1" is offered
                 // as "Snare_1" and a quote in a name cannot end the header's value early.
                 std::string safe;
                 for (char ch : name)
                     safe += std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '_' ? ch : '_';
                 res.set_header("Content-Disposition", "attachment; filename=\"" + safe + "." + format + "\"");
                 res.set_content(body, format == "wav" ? "audio/wav" : "audio/flac");
             }));
    // The file comes as the request's body; it is read into a file of the folder, then imported.
    http.Post("/api/import",
              [&](const httplib::Request &req, httplib::Response &res, const httplib::ContentReader &reader) {
                  // Shared by all uploads, so two at the same time write to different files.
                  static std::atomic<int> counter{0};
                  // Stays empty until the file has a name, which tells the clean-up at the end
                  // whether there is anything to remove.
                  std::string tmp;
                  try {
                      std::string filename = req.get_param_value("filename");
                      std::string name = req.has_param("name") && !req.get_param_value("name").empty()
                                             ? req.get_param_value("name")
                                             : TakeNameForFile(filename.empty() ? "upload" : filename);
                      if (std::string problem = TakeNameProblem(name); !problem.empty())
                          throw BadRequest(400, problem);
                      // A run file, so that a killed server's upload goes with the next command.
                      tmp = RunPrefix(server.Do([](Card &card) { return card.Folder().dir; })) + "-upload-" +
                            std::to_string(++counter);
                      {
                          // The inner block closes the file, and so writes out its buffer, before
                          // ImportOne reads it.
                          std::ofstream out(tmp, std::ios::binary);
                          // Returning false on a write error, such as a full disk, makes the
                          // reader stop and not take in the rest of the upload.
                          reader([&](const char *data, size_t n) {
                              out.write(data, static_cast<std::streamsize>(n));
                              return static_cast<bool>(out);
                          });
                          if (!out)
                              throw Error("cannot keep the uploaded file");
                      }
                      ImportOptions opts;
                      // Test and import share one job, as with renaming. The upload itself was
                      // received outside the worker, so a slow one does not hold up the card.
                      SendJson(res, server.Do([&](Card &card) {
                          try {
                              CheckNameFree(card, name, false);
                          } catch (const Error &e) {
                              throw BadRequest(409, e.what());
                          }
                          ImportOne(card, tmp, opts, name);
                          return json{{"imported", name}};
                      }));
                      server.DiskChanged();
                  } catch (const BadRequest &e) {
                      SendJson(res, {{"error", e.what()}}, e.status);
                  } catch (const std::exception &e) {
                      SendJson(res, {{"error", e.what()}}, 500);
                  }
                  if (!tmp.empty())
                      std::remove(tmp.c_str());
              });

    http.Get("/api/sessions", Api([&](const httplib::Request &, httplib::Response &res) {
                 std::string dir = server.Do([](Card &card) { return card.Folder().dir; });
                 json a = json::array();
                 // Hidden files are skipped, among them the temporary file that saving a session
                 // uses. The directory comes in no particular order, hence the sort.
                 for (const auto &e : fs::directory_iterator(dir))
                     if (e.is_regular_file() && e.path().extension() == ".json" &&
                         e.path().filename().string()[0] != '.')
                         a.push_back(e.path().filename().string());
                 std::sort(a.begin(), a.end());
                 SendJson(res, a);
             }));
    http.Get("/api/session", Api([&](const httplib::Request &req, httplib::Response &res) {
                 std::string name = FolderFile(req.get_param_value("file"), ".json");
                 std::string dir = server.Do([](Card &card) { return card.Folder().dir; });
                 std::string text = ReadFile(dir + "/" + name);
                 Session s = SessionOf(text, name);
                 // The file's own JSON goes to the page beside the resolved form, so the page can
                 // edit and save the document itself.
                 json doc = json::parse(text);
                 SendJson(res, server.Do([&](Card &card) {
                     return json{{"file", name}, {"doc", doc}, {"resolved", ResolvedSession(card, server.Cache(), s)}};
                 }));
             }));
    http.Post("/api/session/resolve", Api([&](const httplib::Request &req, httplib::Response &res) {
                  // Here the body is the session itself, while a play request carries it in the
                  // field "session".
                  Session s = SessionOf(req.body, "the session");
                  SendJson(res, server.Do([&](Card &card) { return ResolvedSession(card, server.Cache(), s); }));
              }));
    http.Post("/api/session/save", Api([&](const httplib::Request &req, httplib::Response &res) {
                  std::string name = FolderFile(req.get_param_value("file"), ".json");
                  // Called for its exception only: a session that does not parse must not replace
                  // a file that does.
                  SessionOf(req.body, name);
                  std::string dir = server.Do([](Card &card) { return card.Folder().dir; });
                  // The text is parsed and written anew with an indent of two. The temporary file
                  // lies in the same folder under a hidden name.
                  ReplaceFile(dir + "/" + name, json::parse(req.body).dump(2) + "\n", dir + "/." + name + ".tmp");
                  SendJson(res, {{"saved", name}});
              }));
    http.Post("/api/play", Api([&](const httplib::Request &req, httplib::Response &res) {
                  json b = Body(req);
                  Session s = SessionOf(b.at("session").dump(), "the session");
                  SendJson(res, server.Do([&](Card &card) {
                      card.NeedDisk();
                      // The running transport is stopped before the new session is set. That also
                      // moves the cue to the stopping place, so a play without "from" continues
                      // there.
                      if (server.IsRunning())
                          server.StopTransport(card);
                      int64_t end = SetSession(card, s, "the session");
                      int64_t from = b.contains("from") ? b["from"].get<int64_t>() : server.Snapshot().cue;
                      // A cue left at or past the end would leave nothing to play. With an end of
                      // 480000, a start at 480000 becomes 0.
                      if (from >= end)
                          from = 0;
                      server.Play(card, s, from, end);
                      return json{{"playing", true}, {"from", from}, {"to", end}};
                  }));
              }));
    http.Post("/api/stop", Api([&](const httplib::Request &, httplib::Response &res) {
                  SendJson(res, server.Do([&](Card &card) {
                      // Stopping a transport that stands is no error; the answer gives the locator
                      // in either case.
                      if (server.IsRunning())
                          server.StopTransport(card);
                      return json{{"playing", false}, {"locator", server.Snapshot().locator}};
                  }));
              }));
    http.Post("/api/locate", Api([&](const httplib::Request &req, httplib::Response &res) {
                  json b = Body(req);
                  int64_t at = b.at("at").get<int64_t>();
                  // Checked before Locate narrows the value to 32 bits for the library.
                  if (at < 0 || at > kLastLoc)
                      throw BadRequest(400, "a location is 0 to " + std::to_string(kLastLoc));
                  SendJson(res, server.Do([&](Card &card) {
                      server.Locate(card, at);
                      return json{{"locator", at}};
                  }));
              }));
    for (const char *what : {"format", "defrag"}) {
        // Captured by value, because the handler runs long after this loop has ended.
        std::string task = what;
        http.Post(std::string("/api/") + what, Api([&server, task](const httplib::Request &, httplib::Response &res) {
                      Live l = server.Snapshot();
                      if (l.taskRunning)
                          throw BadRequest(409, "the " + l.task + " dialog is running");
                      // The answer comes at once; the page follows the dialog over the event stream.
                      server.Post([&server, task](Card &card) {
                          // Defragmenting needs a usable disk and is skipped without one, leaving
                          // the page's task as it was. Formatting goes ahead, since an unusable
                          // disk is a reason to format.
                          if (task == "defrag" && card.DiskState() != QV_OK)
                              return;
                          server.RunDialog(card, task);
                      });
                      SendJson(res, {{"started", task}});
                  }));
    }
    http.Post("/api/cancel", Api([&](const httplib::Request &, httplib::Response &res) {
                  // Goes past the queue: the worker is inside the dialog, and a job would wait
                  // until there was nothing left to cancel.
                  server.Cancel();
                  SendJson(res, {{"cancel", true}});
              }));
    http.Get("/api/events", [&](const httplib::Request &, httplib::Response &res) {
        res.set_header("Cache-Control", "no-store");
        // The library calls the provider again and again while it returns true. Each call sends
        // one snapshot and sleeps, so an open page occupies one HTTP thread for as long as it
        // listens.
        res.set_chunked_content_provider("text/event-stream", [&](size_t, httplib::DataSink &sink) {
            // Ends the stream at a stop, which would otherwise wait for a connection that never
            // finishes.
            if (gStop)
                return false;
            Live l = server.Snapshot();
            json j = {{"running", l.running},
                      {"locator", l.locator},
                      {"timecode", FormatTimecode(l.locator, l.time)},
                      {"meters", {l.meters[0], l.meters[1], l.meters[2], l.meters[3]}},
                      {"disk_version", l.diskVersion},
                      {"task",
                       {{"name", l.task},
                        {"running", l.taskRunning},
                        {"ok", l.taskOk},
                        {"caption", l.caption},
                        {"range", l.range},
                        {"pos", l.pos},
                        {"result", l.result}}}};
            json texts = json::array();
            for (const Live::DialogText &t : l.texts)
                texts.push_back({{"id", t.id}, {"x", t.x}, {"y", t.y}, {"text", t.text}});
            j["task"]["texts"] = texts;
            // A blank line ends an event, and dump() without an indent writes no line breaks, so
            // each update is exactly one data line.
            std::string msg = "data: " + j.dump() + "\n\n";
            if (!sink.write(msg.data(), msg.size()))
                return false;
            std::this_thread::sleep_for(kEventEvery);
            return true;
        });
    });

    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // Idle connections close soon, so that a stop does not wait for them.
    http.set_keep_alive_timeout(1);
    // The largest upload: a sound file for the longest take there can be, with room for its format.
    http.set_payload_max_length(size_t{8} << 30);
    // Does what a signal handler may not: it looks at the flag every 50 ms and then stops the HTTP
    // server from an ordinary thread.
    std::thread watch([&] {
        while (!gStop)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // A running dialog is cancelled first, since requests waiting in Do and the final Stop
        // cannot finish while it holds the worker.
        server.Cancel();
        http.stop();
    });
    // Printed once the port is bound and the card is open, and flushed so that a program reading
    // through a pipe sees the URL at once.
    std::printf("qvtool serve: the card folder %s\nopen http://127.0.0.1:%d/?token=%s\n",
                server.Do([](Card &card) { return card.Folder().dir; }).c_str(), port, token.c_str());
    std::fflush(stdout);
    bool ok = http.listen_after_bind();
    // Listening can also end by itself, without a signal; unless the flag is set, the watch thread
    // would run on and join would never return.
    gStop = true;
    watch.join();
    // Comes after listening has ended, so no handler is left that could still need the worker.
    server.Stop();
    // The dialogs the page ran drew their text with the font library: its caches go too.
    ReleasePictureCaches();
    std::printf("qvtool serve: stopped\n");
    return ok ? 0 : 1;
}

} // namespace qvtool
