// Test support: what a running dialog showed, seen through the platform's message hook: the
// texts its controls were given, the progress bar's range, positions and pixels, and an action
// taken when the bar reaches a position (pressing Cancel halfway, calling the library).
#ifndef DIALOGWATCH_H
#define DIALOGWATCH_H

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "qvint.h"
#include "qvres.h"

class DialogWatch {
  public:
    DialogWatch();  // starts watching
    ~DialogWatch(); // stops
    DialogWatch(const DialogWatch &) = delete;
    DialogWatch &operator=(const DialogWatch &) = delete;

    // Texts set on the dialog's controls, by control ID, in order.
    std::map<int, std::vector<std::string>> texts;
    std::string Last(int id) const;
    // The progress bar's range and the positions it was sent.
    LONG range = -1;
    std::vector<LONG> positions;
    // The middle row of the bar's pixels as they were when the bar was destroyed.
    std::vector<COLORREF> barRow;
    // The dialog, once it had its creation message.
    HWND hDlg = 0;
    // Called with the dialog and the position before each position reaches the bar, and
    // with the dialog before the first one does.
    std::function<void(HWND hDlg, LONG lPos)> atPosition;
    std::function<void(HWND hDlg)> atFirstPosition;

    // Presses the dialog's Cancel button as a click does.
    static bool PressCancel(HWND hDlg) { return PlatClickButton(GetDlgItem(hDlg, IDCANCEL)) != 0; }

  private:
    static void Hook(void *ctx, HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
};

// The pixels of a row of a window's client area.
std::vector<COLORREF> WindowRow(HWND hWnd, int y);

#endif
