/* The emulated card library is loaded only by a program whose environment configures cards
   (QV117B_CARDS): without it no card is found and the library is not in the process; with it
   the card answers. Each case runs in a process of its own, as the configuration is read once. */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "qv117b.h"

static int EmulatorLoaded(void) {
    void *h = dlopen("libqvemu.so.1", RTLD_NOW | RTLD_NOLOAD);
    if (h)
        dlclose(h);
    return h != NULL;
}

static int Without(const char *firmwareDir) {
    HQV h = 0;
    unsetenv("QV117B_CARDS");
    setenv("QV117B_FIRMWARE_PATH", firmwareDir, 1); /* the open gets as far as the ports */
    QVRESULT r = qvOpen(0, 0x300, &h);
    if (r != QVERR_NO_DSP || EmulatorLoaded()) {
        fprintf(stderr, "without QV117B_CARDS: open gave %d, emulator %s\n", (int)r,
                EmulatorLoaded() ? "loaded" : "not loaded");
        return 1;
    }
    return 0;
}

static int With(const char *firmwareDir) {
    char dir[] = "/tmp/qvemuloadXXXXXX", ini[256];
    HQV h = 0;
    FILE *f;
    QVRESULT r;
    if (!mkdtemp(dir))
        return 2;
    snprintf(ini, sizeof ini, "%s/cards.ini", dir);
    f = fopen(ini, "w");
    if (!f)
        return 2;
    fprintf(f, "[system]\nclock = virtual\nfirmware_dir = %s\n[card0]\nport = 0x300\ndisk = d.img\nsectors = 8192\n",
            firmwareDir);
    fclose(f);
    setenv("QV117B_CARDS", ini, 1);
    if (EmulatorLoaded()) {
        fprintf(stderr, "emulator loaded before the first port access\n");
        return 1;
    }
    r = qvOpen(0, 0x300, &h); /* an unformatted disk: the card answers, the open says so */
    if (r != QVERR_NOT_FORMATTED || !EmulatorLoaded()) {
        fprintf(stderr, "with QV117B_CARDS: open gave %d, emulator %s\n", (int)r,
                EmulatorLoaded() ? "loaded" : "not loaded");
        return 1;
    }
    qvClose(h);
    snprintf(ini, sizeof ini, "%s/d.img", dir);
    unlink(ini);
    snprintf(ini, sizeof ini, "%s/cards.ini", dir);
    unlink(ini);
    rmdir(dir);
    return 0;
}

int main(int argc, char **argv) {
    int status = 0;
    pid_t child;
    if (argc < 2) {
        fprintf(stderr, "usage: %s FIRMWARE_DIR\n", argv[0]);
        return 2;
    }
    child = fork();
    if (child == 0)
        _exit(Without(argv[1]));
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return 1;
    return With(argv[1]);
}
