// Transport control: preparing the play buffers, starting play and record (free, as time code
// master or as slave) and stopping, for one card or, with handle 0, for every open card. Cards
// started together are all prepared first and all idle before the first start goes out, so
// that their starts follow each other as closely as the bus allows.
#include "qvint.h"

namespace {

/* The cards a call acts on, in slot order. */
struct Selection {
    PQVD apQV[QV_MAX_CARDS];
    int n;
};

/* The card hQV names, or every open card for 0; -5 for a handle of no open card. */
QVRESULT Select(HQV hQV, Selection *pSel) {
    pSel->n = 0;
    if (hQV != 0) {
        if (CheckQVValidHandle(hQV) != QV_OK)
            return QVERR_BAD_HANDLE;
        pSel->apQV[pSel->n++] = QvRecord(hQV);
        return QV_OK;
    }
    QvForOpenCards([&](PQVD pQV) { pSel->apQV[pSel->n++] = pQV; });
    return QV_OK;
}

/* The first card's Sounddisk or busy state that is not 0, the Sounddisk state of a card first. */
QVRESULT FirstState(const Selection &sel) {
    for (int i = 0; i < sel.n; ++i) {
        if (sel.apQV[i]->SDiskStat != 0)
            return sel.apQV[i]->SDiskStat;
        if (sel.apQV[i]->BusyStat != 0)
            return sel.apQV[i]->BusyStat;
    }
    return QV_OK;
}

/* The start of a prepare or a start: the handle, the location, then every selected card's
   states, before anything is sent. */
QVRESULT EnterFrom(HQV hQV, LONG lFromLoc, Selection *pSel) {
    if (Select(hQV, pSel) != QV_OK)
        return QVERR_BAD_HANDLE;
    if (lFromLoc < 0 || lFromLoc >= QV_TIMELINE_END)
        return QVERR_BAD_PARAM;
    return FirstState(*pSel);
}

bool IsArmed(const QVD *pQV) { return pQV->nRecTrk[0] != 0 || pQV->nRecTrk[1] != 0; }

/* The SMPTE offset as a location at the card's current rate. */
LONG SmpteOffsetLoc(const QVD *pQV) { return Smpte2Loc(&pQV->SmpteOffset, 0, pQV->wSrate, pQV->nFrate); }

/* The master time base when the card sends time code, then the play buffers from lLoc; true
   when the card took both. Buffers that may not have been prepared count as not prepared. */
bool PrepareFrom(PQVD pQV, LONG lLoc, LONG lSmpteOffs) {
    pQV->lCurLoc = lLoc;
    pQV->fPreFilledBufs = 0;
    if (pQV->nMTCMode == 1 && !Dsp1SetMasterMTC(pQV->nPortBase, lLoc, lSmpteOffs, pQV->wSrate, pQV->nFrate))
        return false;
    return Dsp1PrepPlayBufs(pQV->nPortBase, lLoc) != 0;
}

/* What one card's start plays and records. */
struct StartPlan {
    LONG lSmpteOffs;
    LONG lLoc;
    LONG lRecLoc;
    LONG lEndLoc;
};

/* An armed card with a record range starts where the range starts if lFromLoc lies after it,
   so that the whole range is recorded. Tracks armed before any range was set (both ends
   equal) record nothing and play from lFromLoc. */
StartPlan PlanStart(const QVD *pQV, LONG lFromLoc) {
    StartPlan p{SmpteOffsetLoc(pQV), lFromLoc, QV_TIMELINE_END, QV_TIMELINE_END};
    if (IsArmed(pQV) && pQV->lRecLoc < pQV->lRecEndLoc) {
        p.lLoc = lFromLoc < pQV->lRecLoc ? lFromLoc : pQV->lRecLoc;
        p.lRecLoc = pQV->lRecLoc;
        p.lEndLoc = pQV->lRecEndLoc;
    }
    return p;
}

/* The start command of the card's sync mode; the card is marked running only when it took
   the command. The buffers are used up either way. */
bool Start(PQVD pQV, const StartPlan &p) {
    const bool fTaken = pQV->nMTCMode == 2 || pQV->nMTCMode == 3
                            ? Dsp1SlavePlayRec(pQV->nPortBase, p.lRecLoc, p.lRecLoc, p.lEndLoc, p.lSmpteOffs,
                                               static_cast<int16_t>(pQV->nMTCMode == 3 ? 1 : 0))
                            : Dsp1StartPlayRec(pQV->nPortBase, p.lRecLoc, p.lEndLoc);
    if (fTaken)
        pQV->BusyStat = QVERR_BUSY_PLAYREC;
    pQV->fPreFilledBufs = 0;
    return fTaken;
}

} // namespace

/* qvPreparePlayBuffers: fills the play buffers of the card, or of every open card, from
   lFromLoc ahead of a start from there. -12 when a card did not take the prepare: its
   buffers count as unprepared, and the next start prepares them. */
QVRESULT qvPreparePlayBuffers(HQV hQV, int32_t lFromLoc) {
    QvCardGuard card(hQV);
    Selection sel;
    QVRESULT r = EnterFrom(hQV, lFromLoc, &sel);
    if (r != QV_OK)
        return r;
    for (int i = 0; i < sel.n; ++i) {
        PQVD pQV = sel.apQV[i];
        if (PrepareFrom(pQV, lFromLoc, SmpteOffsetLoc(pQV)))
            pQV->fPreFilledBufs = 1;
        else
            r = QVERR_DSP_TIMEOUT;
    }
    return r;
}

/* qvStartPlayRec: starts the card, or every open card, from lFromLoc: each is prepared unless
   its buffers already are from there, all are waited for until idle, then started one after
   another. The cards are then busy (-18) until qvStopPlayRec. -12 when a card did not take
   its prepare (no card is started then) or its start (it is not marked running; the others
   started run). */
QVRESULT qvStartPlayRec(HQV hQV, int32_t lFromLoc) {
    QvCardGuard card(hQV);
    Selection sel;
    QVRESULT r = EnterFrom(hQV, lFromLoc, &sel);
    if (r != QV_OK)
        return r;
    StartPlan aPlan[QV_MAX_CARDS];
    for (int i = 0; i < sel.n; ++i) {
        PQVD pQV = sel.apQV[i];
        aPlan[i] = PlanStart(pQV, lFromLoc);
        if ((pQV->fPreFilledBufs != 1 || pQV->lCurLoc != aPlan[i].lLoc) &&
            !PrepareFrom(pQV, aPlan[i].lLoc, aPlan[i].lSmpteOffs))
            r = QVERR_DSP_TIMEOUT;
    }
    if (r != QV_OK)
        return r;
    for (int i = 0; i < sel.n; ++i)
        DspIdleWait(sel.apQV[i]->nPortBase);
    for (int i = 0; i < sel.n; ++i)
        if (!Start(sel.apQV[i], aPlan[i]))
            r = QVERR_DSP_TIMEOUT;
    return r;
}

/* qvStopPlayRec: stops every selected card that runs and notes where it stopped, and where
   recording stopped when it got past the record start. Cards that do not run are left
   alone; the result is then the first selected card's Sounddisk or busy state, or -12 when
   a card did not take the stop (it still counts as running). */
QVRESULT qvStopPlayRec(HQV hQV) {
    QvCardGuard card(hQV);
    Selection sel;
    if (Select(hQV, &sel) != QV_OK)
        return QVERR_BAD_HANDLE;
    bool fNotTaken = false;
    for (int i = 0; i < sel.n; ++i) {
        PQVD pQV = sel.apQV[i];
        if (pQV->BusyStat != QVERR_BUSY_PLAYREC)
            continue;
        if (!DspYYStop(pQV->nPortBase)) {
            fNotTaken = true;
            continue;
        }
        pQV->BusyStat = 0;
        pQV->lCurLoc = DspYYGetCloc(pQV->nPortBase);
        if (IsArmed(pQV) && pQV->lCurLoc > pQV->lRecLoc)
            pQV->lRecStoppedLoc = pQV->lCurLoc;
    }
    return fNotTaken ? QVERR_DSP_TIMEOUT : FirstState(sel);
}
