/* An application with functions of its own under the names the library's platform layer uses
   (OpenFile, GetMessage, SetTimer, LocalAlloc...), exported from the program as a plugin host
   would: the library still uses its own. The card opens, its status timer runs from the
   application's loop, and none of the application's functions is called. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "qv117b.h"
#include "qvplatform.h"

static int gCalls;

/* Each fails as loudly as it can, so that a library bound to it could not open a card. */
int16_t OpenFile(const char *name, void *buf, uint16_t style) {
    (void)name, (void)buf, (void)style;
    ++gCalls;
    return -1;
}
int16_t GetMessage(void *msg, uint16_t hwnd, uint16_t a, uint16_t b) {
    (void)msg, (void)hwnd, (void)a, (void)b;
    ++gCalls;
    return -1;
}
uint16_t SetTimer(uint16_t hwnd, uint16_t id, uint16_t ms, void *proc) {
    (void)hwnd, (void)id, (void)ms, (void)proc;
    ++gCalls;
    return 0;
}
uint16_t LocalAlloc(uint16_t flags, uint16_t bytes) {
    (void)flags, (void)bytes;
    ++gCalls;
    return 0;
}
uint32_t GetTickCount(void) {
    ++gCalls;
    return 0;
}

static int gTicks;
static void Tick(QVPLATHWND hwnd, uint16_t msg, uint16_t id, uint32_t tick) {
    (void)hwnd, (void)msg, (void)id, (void)tick;
    if (++gTicks == 3)
        qvplatPostQuitMessage(0);
}

int main(int argc, char **argv) {
    char dir[] = "/tmp/qvinterposeXXXXXX", ini[256];
    FILE *f;
    HQV h = 0;
    QVRESULT r;
    QVPLATMSG msg;
    int32_t count = -1;
    if (argc < 2) {
        fprintf(stderr, "usage: %s FIRMWARE_DIR [real|virtual]\n", argv[0]);
        return 2;
    }
    if (!mkdtemp(dir))
        return 2;
    snprintf(ini, sizeof ini, "%s/cards.ini", dir);
    f = fopen(ini, "w");
    if (!f)
        return 2;
    fprintf(f, "[system]\nclock = %s\nfirmware_dir = %s\n[card0]\nport = 0x300\ndisk = d.img\nsectors = 8192\n",
            argc > 2 ? argv[2] : "virtual", argv[1]);
    fclose(f);
    setenv("QV117B_CARDS", ini, 1);
    r = qvOpen(0, 0x300, &h);
    if (r != QVERR_NOT_FORMATTED) {
        printf("open gave %s, expected the unformatted disk's -15\n", qvResultText(r));
        return 1;
    }
    if (qvGetTakeCount(h, &count) != QVERR_NOT_FORMATTED) {
        printf("the card does not answer as opened\n");
        return 1;
    }
    /* The application's loop runs the library's timer and its own. */
    if (!qvplatSetTimer(0, 0, 100, Tick)) {
        printf("no timer for the application\n");
        return 1;
    }
    while (qvplatGetMessage(&msg, 0, 0, 0) > 0)
        qvplatDispatchMessage(&msg);
    qvClose(h);
    snprintf(ini, sizeof ini, "%s/d.img", dir);
    unlink(ini);
    snprintf(ini, sizeof ini, "%s/cards.ini", dir);
    unlink(ini);
    rmdir(dir);
    if (gCalls != 0 || gTicks != 3) {
        printf("the application's own functions were called %d times; its timer ran %d times\n", gCalls, gTicks);
        return 1;
    }
    return 0;
}
