/* What the library has to say reaches the application through the message procedure it sets,
   never through the process's standard error: a configuration error with its file and line,
   and a program file not found with every directory searched. Each case runs in a process of
   its own, as the configuration is read once. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "qv117b.h"

static char gMessages[8192];

static void Collect(void *ctx, const char *text) {
    size_t used = strlen(gMessages);
    (void)ctx;
    snprintf(gMessages + used, sizeof gMessages - used, "%s\n", text);
}

/* Runs one open on the configuration body, with standard error going to a file; fails unless
   the open gives want, every piece of needles (a NULL-ended list) is in the messages, and
   standard error stayed empty. */
static int Case(const char *name, const char *body, const char *fwPath, QVRESULT want, const char **needles) {
    char dir[] = "/tmp/qvmsgXXXXXX", ini[256], err[256];
    FILE *f;
    HQV h = 0;
    QVRESULT r;
    long errBytes;
    int ok = 1;
    if (!mkdtemp(dir))
        return 2;
    snprintf(ini, sizeof ini, "%s/cards.ini", dir);
    snprintf(err, sizeof err, "%s/stderr.txt", dir);
    f = fopen(ini, "w");
    if (!f)
        return 2;
    fputs(body, f);
    fclose(f);
    setenv("QV117B_CARDS", ini, 1);
    if (fwPath)
        setenv("QV117B_FIRMWARE_PATH", fwPath, 1);
    else
        unsetenv("QV117B_FIRMWARE_PATH");
    if (!freopen(err, "w", stderr))
        return 2;
    qvSetMessageProc(Collect, NULL);
    r = qvOpen(0, 0x300, &h);
    fflush(stderr);
    f = fopen(err, "r");
    fseek(f, 0, SEEK_END);
    errBytes = ftell(f);
    fclose(f);
    if (r != want) {
        printf("%s: open gave %d, expected %d\n", name, (int)r, (int)want);
        ok = 0;
    }
    for (; *needles; ++needles)
        if (!strstr(gMessages, *needles)) {
            printf("%s: messages lack \"%s\"; they are:\n%s", name, *needles, gMessages);
            ok = 0;
        }
    if (errBytes != 0) {
        printf("%s: %ld bytes written to standard error\n", name, errBytes);
        ok = 0;
    }
    if (h)
        qvClose(h);
    fflush(stdout); /* the case ends with _exit */
    return ok ? 0 : 1;
}

static const char *gFirmwareDir;

static int BadKey(void) {
    const char *needles[] = {"cards.ini:3: ", "colour", NULL};
    return Case("unknown key", "[card0]\nport = 0x300\ncolour = red\n", gFirmwareDir, QVERR_NO_DSP, needles);
}

static int NoFirmware(void) {
    const char *needles[] = {"QV8117b0.l56 not found", "/tmp/qvmsg-no-such-a", "/tmp/qvmsg-no-such-b", NULL};
    return Case("no program file", "[system]\nclock = virtual\n[card0]\nport = 0x300\ndisk = d.img\nsectors = 8192\n",
                "/tmp/qvmsg-no-such-a:/tmp/qvmsg-no-such-b", QVERR_DSP_FILE, needles);
}

int main(int argc, char **argv) {
    int (*cases[])(void) = {BadKey, NoFirmware};
    if (argc < 2) {
        fprintf(stderr, "usage: %s FIRMWARE_DIR\n", argv[0]);
        return 2;
    }
    gFirmwareDir = argv[1];
    int failed = 0;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        int status = 0;
        pid_t child = fork();
        if (child == 0)
            _exit(cases[i]());
        if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            failed = 1;
    }
    return failed;
}
