/* A complete application of the card library: it opens a card, formats its Sounddisk when it
   has none, makes a take from a tone, plays it on track 1 while recording input channel 1 on
   track 2, saves the recording as a take and lists the takes. docs/api.md walks through it.

   Build: cc example_app.c $(pkg-config --cflags --libs qv117b)
   Run:   QV117B_CARDS=cards.ini ./a.out       (an emulated card; see the README) */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <qv117b.h>
#include <qvplatform.h>

#define RATE 44100
#define TONE_SAMPLES (RATE / 2) /* half a second */

/* Every failure ends the program with the library's own words for it. */
static void Check(QVRESULT r, const char *doing) {
    if (r != QV_OK) {
        fprintf(stderr, "example: %s: %s\n", doing, qvResultText(r));
        exit(1);
    }
}

/* The library's messages: where it looked for a missing program file, a configuration
   error with its file and line. */
static void ShowMessage(void *ctx, const char *text) {
    (void)ctx;
    fprintf(stderr, "example: %s\n", text);
}

/* The transport runs until the locator passes the end; a timer of the application watches it
   from the message loop, which also runs the library's status timer. */
static HQV gCard;
static int32_t gEnd;
static void WatchLocator(QVPLATHWND hwnd, uint16_t msg, uint16_t id, uint32_t tick) {
    int32_t loc = 0;
    (void)hwnd, (void)msg, (void)id, (void)tick;
    if (qvGetCurrentLocator(gCard, &loc) != QV_OK || loc >= gEnd)
        qvplatPostQuitMessage(0);
}

static void ListTakes(HQV hQV) {
    int32_t count = 0, i;
    Check(qvGetTakeCount(hQV, &count), "counting the takes");
    for (i = 0; i < count; ++i) {
        tagSTAMP st;
        char name[14];
        int32_t len = 0;
        int16_t rateId = 0;
        Check(qvGetTakeStamp(hQV, i, &st), "reading a stamp");
        Check(qvGetTakeName(hQV, &st, name, sizeof name), "reading a name");
        Check(qvTakeExist(hQV, &st, &len), "reading a length");
        Check(qvGetTakeOSrateID(hQV, &st, &rateId), "reading a rate id");
        printf("take %d: '%s', %ld samples, rate id %d\n", (int)i, name, (long)len, rateId);
    }
}

int main(void) {
    HQV hQV = 0;
    QVRESULT r;

    /* Open: card ID 0 at base port 0x300. An unformatted disk leaves the card open. */
    qvSetMessageProc(ShowMessage, NULL);
    r = qvOpen(0, 0x300, &hQV);
    if (r == QVERR_NOT_FORMATTED) {
        printf("formatting the Sounddisk\n");
        Check(qvFormatSDisk(hQV, 0), "formatting");
    } else {
        Check(r, "opening the card");
    }

    /* A take: a fresh stamp, room on the disk, then its audio and its name. */
    tagSTAMP tone;
    int16_t samples[TONE_SAMPLES];
    int32_t size = TONE_SAMPLES, free1 = 0, i;
    Check(qvGetNthLargestFreeSpace(hQV, 1, &free1), "asking for free space");
    if (free1 < TONE_SAMPLES) {
        fprintf(stderr, "example: only %ld samples free\n", (long)free1);
        return 1;
    }
    Check(qvGetUniqueTakeStamp(hQV, &tone), "making a stamp");
    Check(qvTakeCreate(hQV, &tone, TONE_SAMPLES), "creating the take");
    for (i = 0; i < TONE_SAMPLES; ++i)
        samples[i] = (int16_t)(8000.0 * sin(2.0 * 3.14159265358979 * 440.0 * i / RATE));
    Check(qvTakeWrite(hQV, &tone, 0, samples, &size), "writing the take");
    Check(qvSetTakeName(hQV, &tone, "tone 440"), "naming the take");
    Check(qvSetTakeOSrateID(hQV, &tone, 4), "setting its rate id (4: 44100 Hz)");

    /* A playlist: the take on track 0 (track 1 of the card) from location 0, fading in over
       its first tenth of a second, then held at unity. */
    QVPLAYLIST list[2];
    memset(list, 0, sizeof list);
    list[0].lSloc = 0;
    list[0].lLen = RATE / 10;
    list[0].lBVol = 0;
    list[0].lEVol = 32768;
    list[0].uFCurv = 1; /* cosine */
    list[0].stTkStamp = tone;
    list[0].lTkOffs = 0;
    list[1] = list[0];
    list[1].lSloc = RATE / 10;
    list[1].lLen = TONE_SAMPLES - RATE / 10;
    list[1].lBVol = 32768;
    list[1].lTkOffs = RATE / 10;
    Check(qvSetSampleRate(hQV, RATE), "setting the rate");
    Check(qvSetPlayList(hQV, 0, list, 2), "setting track 1's playlist");
    Check(qvSetTrkPan(hQV, 0, -32), "panning track 1");

    /* Recording: input channel 1 onto track 1 (index 1, the card's track 2), channel 2 off,
       over the range the tone plays. */
    int16_t armed[2] = {1, -1};
    Check(qvSetRecordTracks(hQV, armed), "arming a track");
    Check(qvSetRecordRange(hQV, 0, TONE_SAMPLES), "setting the record range");

    /* Transport: start at 0, pump messages until the locator passes the end, stop. */
    QVPLATMSG msg;
    uint16_t timer;
    gCard = hQV;
    gEnd = TONE_SAMPLES;
    Check(qvStartPlayRec(hQV, 0), "starting the transport");
    timer = qvplatSetTimer(0, 0, 20, WatchLocator);
    if (!timer) {
        fprintf(stderr, "example: no timer\n");
        return 1;
    }
    while (qvplatGetMessage(&msg, 0, 0, 0) > 0) {
        qvplatTranslateMessage(&msg);
        qvplatDispatchMessage(&msg);
    }
    qvplatKillTimer(0, timer);
    Check(qvStopPlayRec(hQV), "stopping the transport");

    /* Save what channel 1 recorded under a fresh stamp; an all-zero stamp for channel 2. */
    tagSTAMP saved[2];
    memset(saved, 0, sizeof saved);
    Check(qvGetUniqueTakeStamp(hQV, &saved[0]), "making a stamp");
    Check(qvSaveRecordedTracks(hQV, saved), "saving the recording");
    Check(qvSetTakeName(hQV, &saved[0], "recorded"), "naming the recording");

    ListTakes(hQV);
    Check(qvClose(hQV), "closing the card");
    return 0;
}
