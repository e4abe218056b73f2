// Arming tracks, setting the record range, and keeping a finished recording as new takes.
// Every change of tracks or range renews the reservations and gives up an unsaved recording.
#include <algorithm>
#include <cstring>

#include "qvint.h"

namespace {

constexpr int16_t kNoTrack = -1;
constexpr int16_t kLastTrack = QV_TRACKS - 1;

bool IsZeroStamp(const tagSTAMP &st) {
    static const tagSTAMP kZero{};
    return std::memcmp(&st, &kZero, sizeof(st)) == 0;
}

} // namespace

/* qvSetRecordRange: the record range from lFromLoc to lThruLoc, reservations renewed. */
QVRESULT qvSetRecordRange(HQV hQV, int32_t lFromLoc, int32_t lThruLoc) {
    QvCardGuard card(hQV);
    PQVD pQV;
    const QVRESULT r = QvEnter(hQV, QV_RULE_DISK_BUSY, &pQV);
    if (r != QV_OK)
        return r;
    if (lThruLoc <= lFromLoc || lFromLoc < 0 || lFromLoc >= QV_TIMELINE_END || lThruLoc < 0 ||
        lThruLoc > QV_TIMELINE_END)
        return QVERR_BAD_PARAM;
    pQV->lRecLoc = lFromLoc;
    pQV->lRecEndLoc = lThruLoc;
    pQV->lRecStoppedLoc = 0;
    return UpdateRecordSetup(pQV);
}

/* qvSetRecordTracks: arms input channel 1 and 2 on the tracks anRecTrks names (-1: none).
   Channel 1 is stored before channel 2 is checked. */
QVRESULT qvSetRecordTracks(HQV hQV, const int16_t *anRecTrks) {
    QvCardGuard card(hQV);
    PQVD pQV;
    const QVRESULT r = QvEnter(hQV, QV_RULE_DISK_BUSY, &pQV);
    if (r != QV_OK)
        return r;
    for (int k = 0; k < kRecChannels; ++k) {
        if (anRecTrks[k] < kNoTrack || anRecTrks[k] > kLastTrack)
            return QVERR_BAD_PARAM;
        pQV->nRecTrk[k] = static_cast<int16_t>(anRecTrks[k] + 1);
    }
    // As with the settings, the record holds what was asked for when the card did not take it.
    const bool fSent =
        Dsp1SetRecordTracks(pQV->nPortBase, static_cast<WORD>(pQV->nRecTrk[0]), static_cast<WORD>(pQV->nRecTrk[1]));
    pQV->lRecStoppedLoc = 0;
    const LONG lSetup = UpdateRecordSetup(pQV);
    return lSetup != QV_OK ? lSetup : fSent ? QV_OK : QVERR_DSP_TIMEOUT;
}

/* qvSaveRecordedTracks: each reserved channel's recording becomes a take under its stamp;
   an all-zero stamp gives that channel's recording up. The setup is cancelled afterwards,
   also when adding a take failed. */
QVRESULT qvSaveRecordedTracks(HQV hQV, const tagSTAMP *astTkStamps) {
    QvCardGuard card(hQV);
    PQVD pQV;
    const QVRESULT r = QvEnter(hQV, QV_RULE_DISK_BUSY, &pQV);
    if (r != QV_OK)
        return r;
    if ((pQV->lRecSS[0] == 0 && pQV->lRecSS[1] == 0) || pQV->lRecStoppedLoc <= pQV->lRecLoc)
        return QVERR_NOTHING_RECORDED;
    bool afKeep[kRecChannels];
    for (int k = 0; k < kRecChannels; ++k)
        afKeep[k] = pQV->lRecSS[k] != 0 && !IsZeroStamp(astTkStamps[k]);
    if (afKeep[0] && afKeep[1] && std::memcmp(&astTkStamps[0], &astTkStamps[1], sizeof(tagSTAMP)) == 0)
        return QVERR_BAD_PARAM;
    for (int k = 0; k < kRecChannels; ++k)
        if (afKeep[k] && GetTakeID(pQV->hTkList, &astTkStamps[k]) != QV_TAKE_NONE)
            return QVERR_TAKE_EXISTS;

    // A transport that ran past the range end must not make a take beyond its space.
    const LONG lLen = std::min(pQV->lRecStoppedLoc, pQV->lRecEndLoc) - pQV->lRecLoc;
    LONG lAddResult = QV_OK;
    for (int k = 0; k < kRecChannels && lAddResult == QV_OK; ++k) {
        if (!afKeep[k])
            continue;
        lAddResult = AddNewTake(pQV, pQV->lRecSS[k], lLen, &astTkStamps[k]);
    }
    pQV->lRecStoppedLoc = 0;
    const LONG lCancel = CancelRecordSetup(pQV);
    return lAddResult != QV_OK ? lAddResult : lCancel;
}
