// Messages for the application: the layer and what runs on it never write to a stream of the
// process; what they have to say goes to the sink the application set, or nowhere.
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "platstate.h"

namespace {

struct Sink {
    std::mutex lock;
    PLATMESSAGESINK fn = nullptr;
    void *ctx = nullptr;
};

Sink &S() {
    static Sink *s = new Sink();
    return *s;
}

} // namespace

void PlatSetMessageSink(PLATMESSAGESINK sink, void *ctx) {
    std::lock_guard<std::mutex> g(S().lock);
    S().fn = sink;
    S().ctx = ctx;
}

void PlatReport(const char *fmt, ...) {
    char text[2048];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    std::lock_guard<std::mutex> g(S().lock);
    if (S().fn)
        S().fn(S().ctx, text);
}
