#include "platform/ScreenCapture.h"

#include "platform/linux/XcbSession.h"

namespace qx::platform::ScreenCapture {

// X11 itself asks no permission (any client may read any window); what can be missing is the
// means: a Wayland session, or a display without the extensions that window capture uses.
bool windowCaptureAvailable() { return xcb::connectForCapture() != nullptr; }

// SDI copies read their pages from the web engine inside the application, not from the display:
// nothing here depends on what the session lets a client capture.
Access preflight() { return Access::Granted; }

// Nothing to prompt for: the answer is the same as without asking.
Access request() { return preflight(); }

} // namespace qx::platform::ScreenCapture
