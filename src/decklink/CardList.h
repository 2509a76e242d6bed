#pragma once

// The card list both wrappers offer: every card the driver iterates, counted in its order, and
// kept when it has the asked-for interface.

#include "decklink/DeckLinkText.h"
#include "decklink/QXDeckLinkDevice.h"
#include "decklink/sdk/DeckLinkAPI.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qx::decklink {

template <class Interface>
std::vector<QXDeckLinkDevice> cardsWith(const DeckLinkIID& iid) {
    std::vector<QXDeckLinkDevice> list;
    IDeckLinkIterator* it = CreateDeckLinkIteratorInstance();
    if (!it)
        return list;
    std::int64_t counter = 0;
    IDeckLink* card = nullptr;
    while (it->Next(&card) == S_OK && card) {
        void* found = nullptr;
        if (card->QueryInterface(iid, &found) == S_OK && found) {
            list.push_back({counter, displayName(card), modelName(card)});
            static_cast<Interface*>(found)->Release();
        }
        card->Release();
        card = nullptr;
        ++counter;
    }
    it->Release();
    return list;
}

// Whether a card of this display name is on the driver's list now. A card that was unplugged, or
// whose driver was restarted or removed, is not: the wrappers ask this to notice a card that went
// away, which otherwise only shows as frames that stop coming.
inline bool cardListed(const std::string& name) {
    IDeckLinkIterator* it = CreateDeckLinkIteratorInstance();
    if (!it)
        return false;
    bool found = false;
    IDeckLink* card = nullptr;
    while (!found && it->Next(&card) == S_OK && card) {
        found = displayName(card) == name;
        card->Release();
        card = nullptr;
    }
    it->Release();
    return found;
}

} // namespace qx::decklink
