#pragma once

// Which cards of the virtual driver are away: unplugged, or gone while their driver restarts. A
// card that is away is left out of the card list, and its input and output refuse to start and
// stop delivering or taking frames; once back it works as a freshly plugged card.

#include <chrono>
#include <optional>

namespace qx::decklink::sim::presence {

using Clock = std::chrono::steady_clock;

// The card (keyed by any pointer its parts share) leaves now; with a duration it comes back by
// itself after that long, otherwise when bringBack() is called.
void takeAway(const void* card, std::optional<Clock::duration> duration = std::nullopt);
void bringBack(const void* card);
bool isAway(const void* card);

} // namespace qx::decklink::sim::presence
