/*
 * Turns library result codes into text and, unless QV_OK, into exceptions.
 */
#include "results.h"

namespace qvtool {

std::string ResultString(QVRESULT r) { return qvResultText(r); }

void Check(QVRESULT r, const std::string &doing) {
    if (r != QV_OK)
        throw Error(doing + ": " + ResultString(r));
}

} // namespace qvtool
