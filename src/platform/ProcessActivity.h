#pragma once

#include <QString>

#include <memory>

namespace qx::platform {

// Work the user is waiting on, with the display kept awake for as long as the activity exists
// (it ends when the object is destroyed). On Linux: org.freedesktop.ScreenSaver.Inhibit on the
// session bus, given back with UnInhibit; without a session bus or a screen saver service it holds
// nothing. Main thread.
class ProcessActivity {
public:
    // The reason is shown by desktops that list what keeps the screen on.
    static std::unique_ptr<ProcessActivity> begin(const QString& reason);
    ~ProcessActivity();
    ProcessActivity(const ProcessActivity&) = delete;
    ProcessActivity& operator=(const ProcessActivity&) = delete;

    struct State;

private:
    explicit ProcessActivity(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

} // namespace qx::platform
