/*
 * cardhost.h - what the platform layer gives the driver of configured cards that it loads
 * (the emulated card library): plain C, so that the driver depends on no symbol of the layer
 * and nothing of the layer's inside crosses between the two libraries.
 */
#ifndef QV_CARDHOST_H
#define QV_CARDHOST_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A device's port handlers; ctx names the device, offsets are from its base port. */
typedef struct tagQVCARDPORTS {
    void *ctx;
    uint8_t (*in8)(void *ctx, uint16_t offset);
    void (*out8)(void *ctx, uint16_t offset, uint8_t value);
    uint16_t (*in16)(void *ctx, uint16_t offset);
    void (*out16)(void *ctx, uint16_t offset, uint16_t value);
    /* PlatPortDevice::UnchangedUntil; null: the device cannot say. */
    uint64_t (*unchanged_until)(void *ctx, uint64_t now_us);
    /* PlatPortDevice::PolledOut16 and PolledIn16, so that a block crosses the table once;
       null: the device moves no block. */
    size_t (*polled_out16)(void *ctx, uint16_t status, uint8_t ready, uint16_t data, const uint16_t *words, size_t n);
    size_t (*polled_in16)(void *ctx, uint16_t status, uint8_t ready, uint16_t data, uint16_t *words, size_t n);
} QVCARDPORTS;

typedef struct tagQVCARDHOST {
    uint32_t cbSize; /* sizeof(QVCARDHOST) of the layer, so that fields can be added at the end */
    /* Claims [base, base + count) for the device (the handlers are copied); 0 when the range
       overlaps another device's. */
    int (*attach)(uint16_t base, uint16_t count, const QVCARDPORTS *ports);
    void (*detach)(void *ctx);
    uint64_t (*clock_micros)(void);
    void (*clock_set_mode)(int mode);
    void (*add_search_dir)(const char *dir);
    void (*report)(const char *text);
} QVCARDHOST;

/* The driver library's one export: attaches the cards QV117B_CARDS configures, through host
   (which outlives the driver's use of it). */
#define QV_CARD_DRIVER_ENTRY "QvEmuAttachHost"
typedef void (*QVCARDDRIVERENTRY)(const QVCARDHOST *host);

#ifdef __cplusplus
}
#endif

#endif
