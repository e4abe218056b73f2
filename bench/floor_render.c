/* The floor of a render: the least a program does to mix mono 16-bit WAV files into a 16-bit
   stereo WAV file with a fade in and out on each and a constant-power pan. Blocked reads of the
   files, the fade and pan per sample, blocked writes; nothing else in between.

     floor_render OUT FADE_SECONDS SPREAD IN...

   The inputs are panned evenly from -SPREAD (left is -1) to SPREAD (right is 1). */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { kBlock = 8192, kMaxIn = 16 };

/* Moves f to the first sample of the data chunk; returns its bytes, 0 when it is not there. */
static uint32_t DataChunk(FILE *f, uint32_t *rate) {
    unsigned char h[12], c[8], fmt[16];
    if (fread(h, 1, 12, f) != 12 || memcmp(h, "RIFF", 4) || memcmp(h + 8, "WAVE", 4))
        return 0;
    while (fread(c, 1, 8, f) == 8) {
        uint32_t n = (uint32_t)c[4] | (uint32_t)c[5] << 8 | (uint32_t)c[6] << 16 | (uint32_t)c[7] << 24;
        if (!memcmp(c, "data", 4))
            return n;
        if (!memcmp(c, "fmt ", 4) && n >= 16) {
            if (fread(fmt, 1, 16, f) != 16)
                return 0;
            *rate = (uint32_t)fmt[4] | (uint32_t)fmt[5] << 8 | (uint32_t)fmt[6] << 16 | (uint32_t)fmt[7] << 24;
            n -= 16;
        }
        if (fseek(f, (long)(n + (n & 1)), SEEK_CUR))
            return 0;
    }
    return 0;
}

static void Put32(unsigned char *p, uint32_t v) {
    p[0] = (unsigned char)v, p[1] = (unsigned char)(v >> 8), p[2] = (unsigned char)(v >> 16),
    p[3] = (unsigned char)(v >> 24);
}

static void Put16(unsigned char *p, uint16_t v) { p[0] = (unsigned char)v, p[1] = (unsigned char)(v >> 8); }

static void Header(FILE *f, uint32_t rate, uint32_t frames) {
    unsigned char h[44];
    memcpy(h, "RIFF", 4);
    Put32(h + 4, 36 + frames * 4);
    memcpy(h + 8, "WAVEfmt ", 8);
    Put32(h + 16, 16);
    Put16(h + 20, 1); /* PCM */
    Put16(h + 22, 2); /* channels */
    Put32(h + 24, rate);
    Put32(h + 28, rate * 4);
    Put16(h + 32, 4);  /* bytes a frame */
    Put16(h + 34, 16); /* bits a sample */
    memcpy(h + 36, "data", 4);
    Put32(h + 40, frames * 4);
    fwrite(h, 1, 44, f);
}

int main(int argc, char **argv) {
    if (argc < 5 || argc - 4 > kMaxIn) {
        fprintf(stderr, "usage: floor_render OUT FADE_SECONDS SPREAD IN...\n");
        return 2;
    }
    int n = argc - 4;
    FILE *in[kMaxIn];
    uint32_t frames = UINT32_MAX, rate = 44100;
    for (int i = 0; i < n; ++i) {
        in[i] = fopen(argv[4 + i], "rb");
        uint32_t bytes = in[i] ? DataChunk(in[i], &rate) : 0;
        if (!bytes) {
            fprintf(stderr, "floor_render: %s is no 16-bit WAV file\n", argv[4 + i]);
            return 1;
        }
        if (bytes / 2 < frames)
            frames = bytes / 2;
    }
    float gl[kMaxIn], gr[kMaxIn];
    for (int i = 0; i < n; ++i) {
        double spread = atof(argv[3]), pan = n > 1 ? -spread + 2 * spread * i / (n - 1) : 0;
        double angle = (pan + 1) * 0.25 * 3.14159265358979;
        gl[i] = (float)cos(angle), gr[i] = (float)sin(angle);
    }
    float perFade = 1.0f / (float)(atof(argv[2]) * rate), end = (float)frames;
    FILE *out = fopen(argv[1], "wb");
    if (!out)
        return 1;
    Header(out, rate, frames);
    static int16_t s[kBlock], o[2 * kBlock];
    static float l[kBlock], r[kBlock];
    for (uint32_t at = 0; at < frames;) {
        uint32_t k = frames - at < kBlock ? frames - at : kBlock;
        memset(l, 0, sizeof l);
        memset(r, 0, sizeof r);
        for (int i = 0; i < n; ++i) {
            if (fread(s, 2, k, in[i]) != k)
                return 1;
            float a = gl[i], b = gr[i];
            for (uint32_t j = 0; j < k; ++j) {
                /* The fade as the least of three lines, so that the loop has no branch. */
                float t = (float)(at + j), in = t * perFade, out = (end - t) * perFade;
                float g = in < out ? in : out;
                g = g < 1.0f ? g : 1.0f;
                float v = (float)s[j] * g;
                l[j] += v * a;
                r[j] += v * b;
            }
        }
        for (uint32_t j = 0; j < k; ++j) {
            float a = l[j] > 32767.0f ? 32767.0f : l[j] < -32768.0f ? -32768.0f : l[j];
            float b = r[j] > 32767.0f ? 32767.0f : r[j] < -32768.0f ? -32768.0f : r[j];
            o[2 * j] = (int16_t)lrintf(a);
            o[2 * j + 1] = (int16_t)lrintf(b);
        }
        fwrite(o, 4, k, out);
        at += k;
    }
    for (int i = 0; i < n; ++i)
        fclose(in[i]);
    return fclose(out) ? 1 : 0;
}
