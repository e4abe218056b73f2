/*
 * Builds take lists directly in global memory and reads them back, so list logic can run on a
 * record that no card stands behind. SetTakes works out the links and hands the result to
 * SetRawTakes, which stores any image, damaged ones included. The readers lock the block only
 * while copying, and they need a list to have been set first.
 */
#include "takelist.h"

#include <algorithm>
#include <cstring>

TAKE MakeTake(LONG ss, LONG len, BYTE btStampTag) {
    TAKE tk{};
    tk.ss = ss;
    tk.len = len;
    std::memset(tk.idstr, ' ', sizeof(tk.idstr));
    tk.Stmp = MakeStamp(btStampTag);
    tk.nxt = QV_TAKE_NONE;
    return tk;
}

void TakeListTest::SetUp() {
    QvTest::SetUp();
    // LPTR zeroes the record, so hTkList starts as 0, which means no list yet.
    hQVRec = LocalAlloc(LPTR, sizeof(QVD));
    ASSERT_NE(hQVRec, 0);
    pQV = QvRecord(hQVRec);
    pQV->nPortBase = 0x300;
    pQV->lSDiskEndSect = 4096;
}

void TakeListTest::TearDown() {
    if (pQV && pQV->hTkList)
        GlobalFree(pQV->hTkList);
    QvTest::TearDown();
}

void TakeListTest::SetRawTakes(WORD wCnt, WORD wHead, const std::vector<TAKE> &entries, DWORD dwBytes) {
    if (pQV->hTkList)
        GlobalFree(pQV->hTkList);
    // wCnt sizes the block independently of the entries given, so a test can store a count that
    // disagrees with them. The entries must still fit; GHND leaves the rest zero.
    const DWORD dwSize = std::max<DWORD>(dwBytes, static_cast<DWORD>(TatSectorCount(wCnt)) * 512);
    pQV->hTkList = GlobalAlloc(GHND, dwSize);
    ASSERT_NE(pQV->hTkList, 0);
    auto *p = static_cast<PTKLIST>(GlobalLock(pQV->hTkList));
    p->cnt = wCnt;
    p->head = wHead;
    if (!entries.empty())
        std::memcpy(p->tk, entries.data(), entries.size() * sizeof(TAKE));
    GlobalUnlock(pQV->hTkList);
}

void TakeListTest::SetTakes(const std::vector<TAKE> &entries, DWORD dwBytes) {
    std::vector<TAKE> tk = entries;
    std::vector<WORD> order;
    for (WORD i = 0; i < tk.size(); ++i)
        if (tk[i].ss != -1)
            order.push_back(i);
    // Stability keeps equal ss in index order. With ss 500, -1, 100 the order is 2, 0: the head is
    // 2, entry 2 links to 0, and entry 0 ends the chain. The empty entry keeps the nxt it came
    // with.
    std::stable_sort(order.begin(), order.end(), [&](WORD a, WORD b) { return tk[a].ss < tk[b].ss; });
    for (size_t k = 0; k < order.size(); ++k)
        tk[order[k]].nxt = k + 1 < order.size() ? order[k + 1] : QV_TAKE_NONE;
    SetRawTakes(static_cast<WORD>(tk.size()), order.empty() ? QV_TAKE_NONE : order.front(), tk, dwBytes);
}

WORD TakeListTest::Cnt() {
    auto *p = static_cast<const TKLIST *>(GlobalLock(pQV->hTkList));
    WORD w = p->cnt;
    GlobalUnlock(pQV->hTkList);
    return w;
}

WORD TakeListTest::Head() {
    auto *p = static_cast<const TKLIST *>(GlobalLock(pQV->hTkList));
    WORD w = p->head;
    GlobalUnlock(pQV->hTkList);
    return w;
}

TAKE TakeListTest::Entry(WORD i) {
    auto *p = static_cast<const TKLIST *>(GlobalLock(pQV->hTkList));
    TAKE tk = p->tk[i];
    GlobalUnlock(pQV->hTkList);
    return tk;
}

std::vector<WORD> TakeListTest::Chain() {
    auto *p = static_cast<const TKLIST *>(GlobalLock(pQV->hTkList));
    std::vector<WORD> ids;
    // An index at or past the count ends the walk without an error. A circle in a list of 3 yields
    // 4 IDs, one more than a sound chain can have.
    for (WORD i = p->head; i != QV_TAKE_NONE && i < p->cnt && ids.size() <= p->cnt; i = p->tk[i].nxt)
        ids.push_back(i);
    GlobalUnlock(pQV->hTkList);
    return ids;
}
