#include "decklink/DeckLinkText.h"

namespace qx::decklink {

namespace {
std::string take(HRESULT result, const char* text) {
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
        if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == '@' && arg != args.end()) {
            out += *arg++;
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

} // namespace qx::decklink
