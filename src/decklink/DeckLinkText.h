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

// "<width>x<height> <rate with two decimals>", e.g. "1920x1080 59.94": always with a dot, whatever
// the process's locale, since the multiview's clients read it.
std::string formatText(long width, long height, double rate);

} // namespace qx::decklink
