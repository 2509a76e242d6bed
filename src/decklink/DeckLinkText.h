#pragma once

// Small text helpers shared by the card wrappers.

#include "decklink/sdk/DeckLinkAPI.h"

#include <initializer_list>
#include <string>

namespace qx::decklink {

// The card's display / model name, "" when it has none.
std::string displayName(IDeckLink* card);
std::string modelName(IDeckLink* card);

// Replaces each "%@" in pattern, in turn, with the next argument.
std::string formatMessage(const std::string& pattern, std::initializer_list<std::string> args);
inline std::string formatMessage(const std::string& pattern, const std::string& arg) {
    return formatMessage(pattern, {arg});
}
inline std::string formatMessage(const std::string& pattern, const std::string& a, const std::string& b) {
    return formatMessage(pattern, {a, b});
}

} // namespace qx::decklink
