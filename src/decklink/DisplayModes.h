#pragma once

#include "decklink/sdk/DeckLinkAPI.h"

// The display modes the card wrappers open by name, in the order they are offered to users. Modes
// that are not offered can still be opened (a stored name from an earlier version, a test card).
namespace qx::decklink {

struct NamedDisplayMode {
    const char* name;
    BMDDisplayMode mode;
    bool offered;
};

inline constexpr NamedDisplayMode kDisplayModes[] = {
    {"1080p5994", bmdModeHD1080p5994, true}, {"1080p60", bmdModeHD1080p6000, true},
    {"1080p2997", bmdModeHD1080p2997, true}, {"1080p30", bmdModeHD1080p30, true},
    {"1080i5994", bmdModeHD1080i5994, true}, {"1080p50", bmdModeHD1080p50, true},
    {"1080i50", bmdModeHD1080i50, true},     {"1080p25", bmdModeHD1080p25, true},
    {"720p5994", bmdModeHD720p5994, true},   {"1080p24", bmdModeHD1080p24, false},
    {"2160p5994", bmdMode4K2160p5994, false},
};

// What an unknown or missing mode name opens.
inline constexpr const char* kDefaultDisplayMode = "1080p5994";

} // namespace qx::decklink
