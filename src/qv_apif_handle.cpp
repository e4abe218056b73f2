// Card handles, the entry rules of the exported functions, and the test for the maker's
// application.
#include "qvint.h"
#include "qvres.h"

std::recursive_mutex &QvLibLock() {
    static std::recursive_mutex m;
    return m;
}

std::recursive_mutex &QvCardLock(int16_t id) {
    static std::recursive_mutex m[QV_MAX_CARDS];
    return m[id];
}

QvCardGuard::QvCardGuard(HQV hQV) {
    const int16_t id = QvCardID(hQV);
    if (id < 0)
        return;
    QvCardLock(id).lock();
    // Closed, and maybe its ID given to another card, while this call waited.
    if (__atomic_load_n(&gpQV[id], __ATOMIC_ACQUIRE) != hQV) {
        QvCardLock(id).unlock();
        return;
    }
    id_ = id;
}

QvCardGuard::~QvCardGuard() {
    if (id_ >= 0)
        QvCardLock(id_).unlock();
}

int16_t QvCardID(HQV hQV) {
    return QvFindCard([&](int16_t, HQV h) { return h == hQV; });
}

/* CheckQVValidHandle: 0 when hQV stands in the card table, else -5; 0 never does. */
QVRESULT CheckQVValidHandle(HQV hQV) { return QvCardID(hQV) >= 0 ? QV_OK : QVERR_BAD_HANDLE; }

/* QvEnter: the handle test and the state tests of an exported function's rule; on 0 the
   card record is at *ppQV. The Sounddisk state is tested before the busy state. */
QVRESULT QvEnter(HQV hQV, enum QvEntryRule rule, PQVD *ppQV) {
    QVRESULT r = CheckQVValidHandle(hQV);
    if (r != QV_OK)
        return r;
    PQVD pQV = QvRecord(hQV);
    if ((rule & QV_RULE_DISK) && pQV->SDiskStat != 0)
        return pQV->SDiskStat;
    if ((rule & QV_RULE_BUSY) && pQV->BusyStat != 0)
        return pQV->BusyStat;
    *ppQV = pQV;
    return QV_OK;
}

/* Str2RscStrCmp: 0 when szStr equals string resource wRscStrId, letter case included. */
int16_t Str2RscStrCmp(LPCSTR szStr, WORD wRscStrId) {
    char res[256];
    LoadString(ghInstance, wRscStrId, res, sizeof(res));
    int c = lstrcmp(szStr, res);
    return static_cast<int16_t>(c < 0 ? -1 : c > 0 ? 1 : 0);
}

/* EnumQuorvelaneAppWndProc: counts a top-level window whose class is one of the maker's
   application (string resources 3 to 6) in the counter at lParam; always goes on. */
int16_t EnumQuorvelaneAppWndProc(HWND hwnd, LPARAM lParam) {
    char szClass[256];
    GetClassName(hwnd, szClass, sizeof(szClass));
    for (WORD id = IDS_APP_CLASS_FIRST; id <= IDS_APP_CLASS_LAST; ++id)
        if (Str2RscStrCmp(szClass, id) == 0) {
            ++*reinterpret_cast<int16_t *>(lParam);
            break;
        }
    return 1;
}

/* IsQuorvelaneAppRunning: 1 when a top-level window of the maker's application exists. */
int16_t IsQuorvelaneAppRunning(void) {
    int16_t count = 0;
    FARPROC proc = MakeProcInstance(reinterpret_cast<FARPROC>(EnumQuorvelaneAppWndProc), ghInstance);
    EnumWindows(reinterpret_cast<WNDENUMPROC>(proc), reinterpret_cast<LPARAM>(&count));
    FreeProcInstance(proc);
    return count > 0 ? 1 : 0;
}
