#include "platform/ScreenCapture.h"

#include "platform/linux/XcbSession.h"

namespace qx::platform::ScreenCapture {

// X11 itself asks no permission (any client may read any window); what can be missing is the
// means: a Wayland session, or a display without the extensions that window capture uses.
bool windowCaptureAvailable() { return xcb::connectForCapture() != nullptr; }

Access preflight() { return windowCaptureAvailable() ? Access::Granted : Access::Denied; }

// Nothing to prompt for: the answer is the same as without asking.
Access request() { return preflight(); }

} // namespace qx::platform::ScreenCapture
