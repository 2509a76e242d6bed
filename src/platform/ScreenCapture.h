#pragma once

namespace qx::platform::ScreenCapture {

enum class Access { Granted, Denied };

// Whether this session can copy windows' pixels from the display at all: the answer behind a
// window capture's "denied" failure (platform::WindowCapture). On Linux: the application's
// windows are X11 windows (not Wayland ones) on a display with the Composite, MIT-SHM and Damage
// extensions. Asks the display each time (a few round trips), so a changed session is seen.
bool windowCaptureAvailable();

// Whether this application may make its SDI copies, asked without prompting the user. On Linux
// always granted, on X11 and Wayland alike: a copied screen's page is drawn offscreen inside the
// application, so nothing is captured from the display and there is no permission to ask for.
Access preflight();

// Asks for the permission; where the system prompts, the prompt is shown and the answer comes
// later, so the result is the state at the moment of asking.
Access request();

} // namespace qx::platform::ScreenCapture
