// Test support: a card record with a take list built by the test, for the take store's
// logic without a card behind it.
#ifndef TAKELIST_H
#define TAKELIST_H

#include <vector>

#include "qvtest.h"

// An entry; ss -1 makes it empty. nxt is set by the builder unless the test links itself.
TAKE MakeTake(LONG ss, LONG len, BYTE btStampTag = 0);

class TakeListTest : public QvTest {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Replaces the take list with these entries, chained in order of ss (ties in index
    // order), in a block of whole sectors (or of dwBytes when larger).
    void SetTakes(const std::vector<TAKE> &entries, DWORD dwBytes = 0);
    // Replaces the take list with this image as given: no links are made.
    void SetRawTakes(WORD wCnt, WORD wHead, const std::vector<TAKE> &entries, DWORD dwBytes = 0);
    // A copy of the take list's header and entries.
    WORD Cnt();
    WORD Head();
    TAKE Entry(WORD i);
    // The take IDs in chain order (stops after cnt + 1 steps, so a circle shows).
    std::vector<WORD> Chain();

    HLOCAL hQVRec = 0;
    PQVD pQV = nullptr;
};

#endif
