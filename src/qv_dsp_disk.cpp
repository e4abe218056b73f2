// Disk and buffer commands, and the bus-width test that chooses the block width.
#include "qvint.h"

/* Bus-width flag shared by all cards: non-zero moves sector data in 16-bit accesses. */
int16_t f16bIO = 0;
