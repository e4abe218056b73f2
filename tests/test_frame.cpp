// The library frame: load, string resources, card handles, entry rules, and the test for the
// maker's application.
#include <cstring>

#include "qvres.h"
#include "qvtest.h"

namespace {

// Calls the library's frame functions without opening a card through qvOpen. The handle tests put
// zeroed QVD records straight into the shared gpQV table, then look at them through
// CheckQVValidHandle, QvRecord and QvEnter. The window tests register classes that share this
// plain procedure, and create and destroy windows around calls to IsQuorvelaneAppRunning.
LRESULT CALLBACK PlainWndProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProc(h, m, w, l); }

// The result of RegisterClass is not looked at; a class that failed to register shows up as a zero
// window in the caller's assertion.
void Register(const char *cls) {
    WNDCLASS wc{};
    wc.lpfnWndProc = PlainWndProc;
    wc.lpszClassName = cls;
    RegisterClass(&wc);
}

// Plants an open card in the table, as qvOpen leaves it, and returns its handle.
HQV PlantCard(int id) {
    // LPTR zeroes the memory, so both status fields of the record start at 0.
    HLOCAL h = LocalAlloc(LPTR, sizeof(QVD));
    gpQV[id] = h;
    return h;
}

TEST_F(QvTest, LoadKeepsTheStringTable) {
    const char *expected[] = {"RUVU1.1 Quorvelane Sounddisk",
                              "Aborting Sounddisk(s) defragmentation...",
                              "QV4116MainWnd_WC",
                              "QV8116MainWnd_WC",
                              "QV4_WC117",
                              "QV8_WC117"};
    char buf[256];
    for (UINT id = 1; id <= 6; ++id) {
        SCOPED_TRACE(id);
        // Ids count from 1 and the array from 0, so id 6 is expected[5]. The length returned
        // leaves out the terminator.
        EXPECT_EQ(static_cast<int>(std::strlen(expected[id - 1])), LoadString(ghInstance, id, buf, sizeof(buf)));
        EXPECT_STREQ(expected[id - 1], buf);
    }
    EXPECT_EQ(0, Str2RscStrCmp("QV8_WC117", 6));
    EXPECT_NE(0, Str2RscStrCmp("qv8_wc117", 6));
}

TEST_F(QvTest, LibraryEntryAndExit) {
    char cmd[1] = {0};
    EXPECT_EQ(1, LibEntry(0x0117, 0, 8192, cmd));
    // LibEntry must store its first argument in the global that the string table test hands to
    // LoadString.
    EXPECT_EQ(0x0117, ghInstance);
    EXPECT_EQ(1, WEP(0));
}

TEST_F(QvTest, HandleZeroIsNeverValid) {
    EXPECT_EQ(QVERR_BAD_HANDLE, CheckQVValidHandle(0));
    HQV h = PlantCard(3);
    EXPECT_EQ(QV_OK, CheckQVValidHandle(h));
    // An empty slot holds 0, so a bare search of the table would find handle 0 in it; the check
    // has to refuse it first.
    EXPECT_EQ(QVERR_BAD_HANDLE, CheckQVValidHandle(0));
    EXPECT_EQ(QVERR_BAD_HANDLE, CheckQVValidHandle(static_cast<HQV>(h + 8)));
    // Only the slot is cleared and the memory stays allocated: validity comes from the table, not
    // from the block.
    gpQV[3] = 0;
    EXPECT_EQ(QVERR_BAD_HANDLE, CheckQVValidHandle(h)) << "a closed card's handle is invalid";
}

TEST_F(QvTest, LocalHandlesOfOpenCardsDiffer) {
    HQV a = PlantCard(0), b = PlantCard(1);
    EXPECT_NE(0, a);
    EXPECT_NE(a, b);
    EXPECT_EQ(QV_OK, CheckQVValidHandle(a));
    EXPECT_EQ(QV_OK, CheckQVValidHandle(b));
}

TEST_F(QvTest, EntryRulesTestTheDiskStateBeforeTheBusyState) {
    struct Case {
        QvEntryRule rule;
        LONG disk, busy, expect;
    } cases[] = {
        {QV_RULE_HANDLE, -15, -19, 0},    {QV_RULE_DISK, -15, -19, -15}, {QV_RULE_DISK, 0, -19, 0},
        {QV_RULE_BUSY, -15, -19, -19},    {QV_RULE_BUSY, -15, 0, 0},     {QV_RULE_DISK_BUSY, -16, -18, -16},
        {QV_RULE_DISK_BUSY, 0, -20, -20}, {QV_RULE_DISK_BUSY, 0, 0, 0},
    };
    HQV h = PlantCard(5);
    // The record is fetched once; the statuses written through it below are what QvEnter reads.
    PQVD pQV = QvRecord(h);
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "rule " << c.rule << " disk " << c.disk << " busy " << c.busy);
        pQV->SDiskStat = c.disk;
        pQV->BusyStat = c.busy;
        PQVD got = nullptr;
        EXPECT_EQ(c.expect, QvEnter(h, c.rule, &got));
        if (c.expect == 0) {
            EXPECT_EQ(pQV, got);
        }
    }
    PQVD got = nullptr;
    // The rule that ignores both statuses still checks the handle.
    EXPECT_EQ(QVERR_BAD_HANDLE, QvEnter(0, QV_RULE_HANDLE, &got));
}

TEST_F(QvTest, MakersApplicationIsFoundByItsTopLevelWindowClasses) {
    const char *classes[] = {"QV4116MainWnd_WC", "QV8116MainWnd_WC", "QV4_WC117", "QV8_WC117"};
    Register("Other");
    // This window gives the baseline of 0 and is the parent that the WS_CHILD windows need.
    HWND other = CreateWindow("Other", "", WS_OVERLAPPED, 0, 0, 10, 10, 0, 0, 0, nullptr);
    ASSERT_NE(0, other);
    EXPECT_EQ(0, IsQuorvelaneAppRunning());
    for (const char *cls : classes) {
        SCOPED_TRACE(cls);
        Register(cls);
        HWND child = CreateWindow(cls, "", WS_CHILD, 0, 0, 10, 10, other, 0, 0, nullptr);
        ASSERT_NE(0, child);
        EXPECT_EQ(0, IsQuorvelaneAppRunning()) << "a child window does not count";
        HWND top = CreateWindow(cls, "", WS_OVERLAPPED, 0, 0, 10, 10, 0, 0, 0, nullptr);
        ASSERT_NE(0, top);
        EXPECT_EQ(1, IsQuorvelaneAppRunning());
        // Both windows must go before the next class, or a leftover top-level one would spoil its
        // child-only check.
        DestroyWindow(top);
        DestroyWindow(child);
        EXPECT_EQ(0, PlatProcInstanceCount()) << "the callback instance is freed again";
    }
}

TEST_F(QvTest, MakersApplicationClassNamesMatchOnlyWithTheirCase) {
    // A case-blind comparison would accept the first name, and a prefix comparison the second or
    // third.
    for (const char *cls : {"qv8_wc117", "QV8_WC117 ", "QV8_WC11"}) {
        SCOPED_TRACE(cls);
        Register(cls);
        HWND top = CreateWindow(cls, "", WS_OVERLAPPED, 0, 0, 10, 10, 0, 0, 0, nullptr);
        ASSERT_NE(0, top);
        EXPECT_EQ(0, IsQuorvelaneAppRunning());
        DestroyWindow(top);
    }
}

} // namespace
