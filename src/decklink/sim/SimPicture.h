#pragma once

// The test picture, drawn in a frame's own pixel format.

#include "decklink/sdk/DeckLinkAPI.h"

#include <cstdint>

namespace qx::decklink::sim {

std::int32_t rowBytesFor(std::int32_t width, BMDPixelFormat format);

void drawRows(std::uint8_t* bytes, std::int32_t width, std::int32_t height, std::int32_t rowBytes,
              BMDPixelFormat format, std::uint64_t frame, std::int32_t firstRow);

} // namespace qx::decklink::sim
