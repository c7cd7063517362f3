#pragma once
// Tells the secure-input probe while a window of ours holds the keyboard (an open popup or menu, the ink
// window while drawing, the area selector): keys going to our own windows are never another program's
// password prompt. Main thread.

namespace korvanto::OwnGrabs {

// Watches the application's popups from now on (once; later calls do nothing). Needs the application.
void watch();
// Reads again whether a window of ours holds the keyboard: after grabKeyboard() and releaseKeyboard().
void refresh();

}  // namespace korvanto::OwnGrabs
