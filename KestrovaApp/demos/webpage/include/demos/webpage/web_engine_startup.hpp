#pragma once
// What the web engine needs before the application object exists. Every program
// that renders pages calls prepareWebEngine() first thing in main() and then makes a
// QApplication (the hidden page view is a widget).

namespace kestrova::demos {

// Shares GL contexts, keeps hidden pages animating at full rate (appended to the
// user's own QTWEBENGINE_CHROMIUM_FLAGS) and, only for a process running as root,
// which the engine refuses to start sandboxed, turns the renderer sandbox off with
// one warning. Calling it again changes nothing further.
void prepareWebEngine();

}  // namespace kestrova::demos
