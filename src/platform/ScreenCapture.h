#pragma once

namespace qx::platform::ScreenCapture {

enum class Access { Granted, Denied };

// Whether this application may capture other windows, asked without prompting the user.
Access preflight();

// Asks for the permission; where the system prompts, the prompt is shown and the answer comes
// later, so the result is the state at the moment of asking.
Access request();

} // namespace qx::platform::ScreenCapture
