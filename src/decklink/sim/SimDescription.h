#pragma once

// The card description QX_DECKLINK_SIM names, read into cards once per path.

#include <optional>
#include <string>
#include <vector>

namespace qx::decklink::sim {

class SimCard;

// One loaded description: its cards live as long as the process, so that inputs and outputs keep
// their state (busy, streaming) across iterators, as a real driver's do.
struct Description {
    bool valid = false;
    std::optional<std::string> version;
    std::vector<SimCard*> cards;
};

const Description& description(const std::string& path);
const Description* currentDescription();

} // namespace qx::decklink::sim
