// State shared by the files of the platform layer. Function-local statics, so that it is
// ready whenever the library's load code runs, whatever the order of static construction.
#ifndef PLATSTATE_H
#define PLATSTATE_H

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "qvplat.h"

namespace plat {

struct Fault {
    long calls = 0;  // attempts so far
    long failAt = 0; // attempt number that fails; 0 = none
    bool persist = false;
};

struct GlobalBlock {
    bool used = false;
    uint8_t *data = nullptr;
    DWORD size = 0;
    int locks = 0;
};

struct WindowClass {
    WNDCLASS wc{};
    std::string name;
};

struct Window {
    bool used = false;
    std::string cls;
    std::string text;
    HWND parent = 0;
    WNDPROC proc = nullptr;
    DWORD style = 0;
    RECT rect{};
    HINSTANCE inst = 0;
    HMENU id = 0;
    std::vector<uint8_t> extra;
};

struct Timer {
    UINT id = 0;
    HWND hwnd = 0;
    UINT elapse = 0;
    TIMERPROC proc = nullptr;
    uint64_t dueUs = 0;
};

struct PlatState {
    alignas(16) uint8_t seg[PLAT_DATA_SEGMENT_SIZE];
    bool heapReady = false;
    int localLive = 0;
    Fault localFault;

    std::vector<GlobalBlock> global{1}; // index 0 is never a handle
    int globalLive = 0;
    Fault globalFault;

    std::map<std::string, WindowClass> classes;
    std::vector<Window> windows{1};
    std::deque<MSG> queue;
    std::vector<Timer> timers;
    UINT nextTimerId = 1;
    Fault timerFault;
    int procInstances = 0;
};

PlatState &State();
bool ShouldFail(Fault &f);
void ArmFault(Fault &f, int nth, int persist);
void ResetLocalHeap();
void ResetGlobalMemory();
void ResetWindows();
void ResetFiles();
void ResetBus();
void EnsureConfigured();

} // namespace plat

#endif
