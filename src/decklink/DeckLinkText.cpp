/*
 * Copies the driver's card names into std::string and builds message and video format texts. Both
 * name functions pass their result through take(), so callers never hold driver memory.
 */
#include "decklink/DeckLinkText.h"

#include <charconv>
#include <system_error>

namespace qx::decklink {

namespace {
std::string take(HRESULT result, const char* text) {
    // The copy has to come before the free; a failed call or null text gives an empty name.
    std::string out = (result == S_OK && text) ? std::string(text) : std::string();
    DeckLinkFreeString(text);
    return out;
}
} // namespace

std::string displayName(IDeckLink* card) {
    const char* text = nullptr;
    const HRESULT r = card->GetDisplayName(&text);
    return take(r, text);
}

std::string modelName(IDeckLink* card) {
    const char* text = nullptr;
    const HRESULT r = card->GetModelName(&text);
    return take(r, text);
}

std::string formatMessage(const std::string& pattern, std::initializer_list<std::string> args) {
    std::string out;
    auto arg = args.begin();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        // Each "%@" takes the next argument. Once they run out it stays as written: "%@ of %@"
        // with only "A" gives "A of %@".
        if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == '@' && arg != args.end()) {
            out += *arg++;
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

std::string formatText(long width, long height, double rate) {
    // to_chars writes the C locale's form; printf's %f would write a comma under de_DE and others.
    char number[64];
    // No terminating zero is written, so the text ends at `end`: 1920, 1080 and 59.9401 give
    // "1920x1080 59.94".
    const auto [end, error] = std::to_chars(number, number + sizeof number, rate, std::chars_format::fixed, 2);
    const std::string rateText = error == std::errc() ? std::string(number, end) : std::string("0.00");
    return std::to_string(width) + 'x' + std::to_string(height) + ' ' + rateText;
}

} // namespace qx::decklink
