/*
 * Keeps one process-wide table of absent cards: an entry means the card is away, and its optional
 * time point says when that ends. No timer runs; a lapsed absence is noticed, and its entry
 * dropped, when isAway() next asks.
 */
#include "decklink/sim/SimPresence.h"

#include <map>
#include <mutex>

namespace qx::decklink::sim::presence {

namespace {

std::mutex gLock;

// Never destroyed: card threads may ask while the process exits.
std::map<const void*, std::optional<Clock::time_point>>& away() {
    static auto* map = new std::map<const void*, std::optional<Clock::time_point>>();
    return *map;
}

} // namespace

void takeAway(const void* card, std::optional<Clock::duration> duration) {
    std::lock_guard lock(gLock);
    // Overwrites any earlier entry, so a repeated call restarts or lifts the limit.
    away()[card] = duration ? std::optional<Clock::time_point>(Clock::now() + *duration) : std::nullopt;
}

void bringBack(const void* card) {
    std::lock_guard lock(gLock);
    away().erase(card);
}

bool isAway(const void* card) {
    std::lock_guard lock(gLock);
    auto& map = away();
    const auto it = map.find(card);
    if (it == map.end())
        return false;
    if (it->second && Clock::now() >= *it->second) {
        map.erase(it); // its time away is over
        return false;
    }
    return true;
}

} // namespace qx::decklink::sim::presence
