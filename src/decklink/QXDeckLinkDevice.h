#pragma once

#include <cstdint>
#include <string>

namespace qx {

// One entry of a card list: "index" (position among all cards in the driver's iteration order,
// counting cards that lack the asked-for capability too), "name" and "model" ("" when absent).
struct QXDeckLinkDevice {
    std::int64_t index = 0;
    std::string name;
    std::string model;
    friend bool operator==(const QXDeckLinkDevice&, const QXDeckLinkDevice&) = default;
};

} // namespace qx
