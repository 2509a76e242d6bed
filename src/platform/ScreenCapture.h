#pragma once

namespace qx::platform::ScreenCapture {

enum class Access { Granted, Denied };

// Whether this session can copy other windows' pixels at all. The one answer behind both the
// permission below and a window capture's "denied" failure. On Linux: the application's windows
// are X11 windows (not Wayland ones) on a display with the Composite, MIT-SHM and Damage
// extensions. Asks the display each time (a few round trips), so a changed session is seen.
bool windowCaptureAvailable();

// Whether this application may capture other windows, asked without prompting the user.
Access preflight();

// Asks for the permission; where the system prompts, the prompt is shown and the answer comes
// later, so the result is the state at the moment of asking.
Access request();

} // namespace qx::platform::ScreenCapture
