// The two entry points of the card API. The virtual driver answers when QX_DECKLINK_SIM names a
// card description; otherwise no driver is installed and both give null.
//
// The vendor's driver library is deliberately not loaded here: its interfaces are reached through
// the vendor's own headers, and calling it through our declarations could not be checked against
// them. A build with the vendor's SDK replaces this file and DeckLinkAPI.h.
#include "decklink/sdk/DeckLinkAPI.h"
#include "decklink/sim/SimEntry.h"

#include <cstdlib>

namespace {
const char* simDescription() {
    const char* path = std::getenv("QX_DECKLINK_SIM");
    return path && *path ? path : nullptr;
}
} // namespace

IDeckLinkIterator* CreateDeckLinkIteratorInstance() {
    const char* path = simDescription();
    return path ? qx::decklink::sim::createIterator(path) : nullptr;
}

IDeckLinkAPIInformation* CreateDeckLinkAPIInformationInstance() {
    const char* path = simDescription();
    return path ? qx::decklink::sim::createAPIInformation(path) : nullptr;
}

void DeckLinkFreeString(const char* s) {
    std::free(const_cast<char*>(s));
}
