// Peak data of the card's takes, read through the library once and then taken from the card
// folder's cache, and the pictures made from them.
#ifndef QVTOOL_OVERVIEW_H
#define QVTOOL_OVERVIEW_H

#include <string>

#include "card.h"
#include "peaks.h"
#include "picture.h"
#include "session.h"

namespace qvtool {

// Reads the whole take; cancel (when given) is polled between transfers.
Peaks ReadTakePeaks(HQV h, const TakeRow &t, const bool *cancel = nullptr);

// The take's peaks from the cache, read and added to it when missing.
const Peaks &CachedPeaks(HQV h, PeakCache &cache, const TakeRow &t);

// The card folder's cache.
std::string PeakCachePath(const Card &card);

// The session's picture: segments resolved to their takes (their lengths and peaks).
SessionPicture PictureOfSession(const Card &card, PeakCache &cache, const Session &s, const std::string &title);

} // namespace qvtool

#endif
