/* A plain C application on the public header alone: it prepares a Sounddisk image, points the
   library at an emulated card through QV117B_CARDS, and opens, uses and closes the card. */
#include <qv117b.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Main writes a formatted disk image and a card configuration into a temporary directory, then
   takes one take through its life: create, write, read, name, play list, delete. CHECK_EQ counts
   and reports a mismatch without stopping, so the later steps still run, though they build on the
   take the earlier ones made. The two counters give the summary and the exit status. */
static int failures = 0;
static int checks = 0;

/* Each argument is evaluated once, into e_ and g_, so a library call passed as got runs a single
   time even when the check fails and its text is printed. */
#define CHECK_EQ(expected, got)                                                                                        \
    do {                                                                                                               \
        long e_ = (long)(expected), g_ = (long)(got);                                                                  \
        ++checks;                                                                                                      \
        if (e_ != g_) {                                                                                                \
            ++failures;                                                                                                \
            fprintf(stderr, "%s:%d: %s: expected %ld, got %ld\n", __FILE__, __LINE__, #got, e_, g_);                   \
        }                                                                                                              \
    } while (0)

static void WriteFormattedImage(const char *path, long sectors) {
    unsigned char sect[512];
    FILE *f = fopen(path, "wb");
    if (!f) {
        perror(path);
        exit(2);
    }
    memset(sect, 0, sizeof sect);
    strcpy((char *)sect, QV_SDISK_LABEL);
    fwrite(sect, 1, sizeof sect, f);
    /* The buffer is cleared again, or the rest of the label would go into sector 1 too. */
    memset(sect, 0, sizeof sect);
    sect[2] = 0xFF; /* head 0xFFFF: no take; cnt 0 */
    sect[3] = 0xFF;
    fwrite(sect, 1, sizeof sect, f);
    fclose(f);
    /* Two sectors are written so far; truncate extends the file with zeros to 8192 * 512 = 4194304
       bytes, matching the sectors entry of the configuration. */
    if (truncate(path, sectors * 512) != 0) {
        perror(path);
        exit(2);
    }
}

int main(int argc, char **argv) {
    char dir[] = "/tmp/qvcapiXXXXXX";
    char ini[256], img[256];
    FILE *f;
    HQV hQV = 0;
    tagSTAMP stamp;
    int16_t audio[1000], back[1000];
    int32_t n, count, len;
    char name[14], serial[13];
    QVPLAYLIST seg;
    int i;

    if (argc < 2 || !mkdtemp(dir)) {
        fprintf(stderr, "usage: %s FIRMWARE_DIR [CLOCK]\n", argv[0]);
        return 2;
    }
    snprintf(img, sizeof img, "%s/sounddisk.img", dir);
    snprintf(ini, sizeof ini, "%s/cards.ini", dir);
    WriteFormattedImage(img, 8192);
    f = fopen(ini, "w");
    /* The default configuration runs the real clock; a second argument names another. */
    fprintf(f, "[system]\n");
    if (argc > 2)
        fprintf(f, "clock = %s\n", argv[2]);
    fprintf(f, "firmware_dir = %s\n\n[card0]\nport = 0x300\ndisk = %s\nsectors = 8192\n", argv[1], img);
    fclose(f);
    /* Set before the first library call, as the configuration is read once in a process; the file
       is closed by now, so its text is complete. */
    setenv("QV117B_CARDS", ini, 1);

    CHECK_EQ(QVERR_BAD_HANDLE, qvClose(0));
    CHECK_EQ(QV_OK, qvOpen(0, 0x300, &hQV));
    CHECK_EQ(QV_OK, qvIsSDiskFormatted(hQV));
    CHECK_EQ(QV_OK, qvGetSerialNr(hQV, serial, sizeof serial));
    CHECK_EQ(12, (long)strlen(serial));

    CHECK_EQ(QV_OK, qvGetUniqueTakeStamp(hQV, &stamp));
    CHECK_EQ(QV_OK, qvTakeCreate(hQV, &stamp, 1000));
    CHECK_EQ(QVERR_TAKE_EXISTS, qvTakeCreate(hQV, &stamp, 1000));
    /* The samples run from -18000 to 999 * 37 - 18000 = 18963, so none overflows 16 bits. */
    for (i = 0; i < 1000; ++i)
        audio[i] = (int16_t)(i * 37 - 18000);
    n = 1000;
    CHECK_EQ(QV_OK, qvTakeWrite(hQV, &stamp, 0, audio, &n));
    CHECK_EQ(1000, n);
    /* n carries the request in and the number done out, so it is set again before the read. */
    n = 1000;
    CHECK_EQ(QV_OK, qvTakeRead(hQV, &stamp, 0, back, &n));
    CHECK_EQ(0, memcmp(audio, back, sizeof audio));
    CHECK_EQ(QV_OK, qvGetTakeCount(hQV, &count));
    CHECK_EQ(1, count);
    CHECK_EQ(QV_OK, qvTakeExist(hQV, &stamp, &len));
    CHECK_EQ(1000, len);
    CHECK_EQ(QV_OK, qvSetTakeName(hQV, &stamp, "kick"));
    CHECK_EQ(QV_OK, qvGetTakeName(hQV, &stamp, name, sizeof name));
    CHECK_EQ(0, strcmp(name, "kick"));

    memset(&seg, 0, sizeof seg);
    seg.lSloc = 44100;
    seg.lLen = 1000;
    seg.lBVol = seg.lEVol = 32768;
    seg.stTkStamp = stamp;
    CHECK_EQ(QV_OK, qvSetPlayList(hQV, 0, &seg, 1));
    CHECK_EQ(QV_OK, qvResetPlayList(hQV, -1));

    CHECK_EQ(QV_OK, qvTakeDelete(hQV, &stamp));
    CHECK_EQ(QVERR_TAKE_NOT_FOUND, qvTakeExist(hQV, &stamp, &len));
    CHECK_EQ(QV_OK, qvClose(hQV));
    /* The handle was good a line ago; once closed it must be refused like the 0 above. */
    CHECK_EQ(QVERR_BAD_HANDLE, qvClose(hQV));

    /* The files go first, since rmdir removes only an empty directory. */
    unlink(ini);
    unlink(img);
    rmdir(dir);
    printf("%d passed, %d failed\n", checks - failures, failures);
    return failures ? 1 : 0;
}
