#pragma once

#include <QByteArray>
#include <QString>

namespace qx::test {

// A private X server for one test process, for tests that change the display itself (monitors
// plugged and unplugged with xrandr, a server without an extension) and so must not share the
// display that ctest's parallel tests use.
//
// A test executable asks for one with qx_add_test(... OWN_DISPLAY "<Xvfb arguments>"), for
// example OWN_DISPLAY "-screen 0 5760x1080x24". The test main then starts Xvfb with those
// arguments before the Qt application exists, points DISPLAY at it (child processes such as
// xrandr inherit it), and stops it when the process ends; the server also dies with the test
// process if that is killed.
class OwnDisplay {
public:
    // Starts Xvfb with the given extra arguments; on failure display() is empty.
    explicit OwnDisplay(const QByteArray& arguments);
    ~OwnDisplay();
    OwnDisplay(const OwnDisplay&) = delete;
    OwnDisplay& operator=(const OwnDisplay&) = delete;

    // ":N", or empty when the server did not start.
    QString display() const { return display_; }

private:
    int pid_ = -1;
    QString display_;
};

// The arguments this test executable asked for (empty: it shares the display it was given).
QByteArray ownDisplayArguments();

} // namespace qx::test
