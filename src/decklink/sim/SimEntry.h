#pragma once

// The virtual driver's side of the entry points (used by sdk/DeckLinkDispatch.cpp only).
#include "decklink/sdk/DeckLinkAPI.h"

namespace qx::decklink::sim {
// Null when the description cannot be read (the driver then counts as not installed).
IDeckLinkIterator* createIterator(const char* descriptionPath);
IDeckLinkAPIInformation* createAPIInformation(const char* descriptionPath);
} // namespace qx::decklink::sim
