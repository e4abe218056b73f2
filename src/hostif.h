// The DSP host interface as the library sees it: port offsets from the base port and the
// bits it uses.
#ifndef HOSTIF_H
#define HOSTIF_H

#include "qvplat.h"

#define HI_ICR 0 /* interface control: 0x80 initialises */
#define HI_CVR 1 /* command vector: bit 7 host command pending, bits 0-4 the vector */
#define HI_ISR 2 /* interface status */
#define HI_IVR 3 /* vector register position */
#define HI_TXH 5 /* data bits 23-16 */
#define HI_TXM 6 /* data bits 15-8 */
#define HI_TXL 7 /* data bits 7-0; accessed last */

#define ICR_INIT 0x80
#define CVR_HC 0x80
#define ISR_RXDF 0x01 /* a received word waits */
#define ISR_TXDE 0x02 /* the transmit registers take a word */

static inline unsigned short HiPort(int16_t nPortBase, int offset) {
    return static_cast<unsigned short>(static_cast<uint16_t>(nPortBase) + offset);
}

#endif
