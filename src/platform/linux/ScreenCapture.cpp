#include "platform/ScreenCapture.h"

namespace qx::platform::ScreenCapture {

// X11 has no capture permission: any client of the display may read any window.
Access preflight() { return Access::Granted; }
Access request() { return Access::Granted; }

} // namespace qx::platform::ScreenCapture
