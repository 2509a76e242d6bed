#pragma once

#include "sdi/SDISink.h"

#include <functional>
#include <memory>

// Lets a measurement put a sink of its own around every sink that SDI outputs open from then on,
// to see each frame on its way to the card (bench/sdi times frames there). None by default.
// Main thread, before the outputs start.
namespace qx::SinkWrapper {

using Wrap = std::function<std::shared_ptr<SDISink>(std::shared_ptr<SDISink>)>;

void set(Wrap wrap);
// The sink as the outputs use it: wrapped when a wrap is set.
std::shared_ptr<SDISink> apply(std::shared_ptr<SDISink> sink);

} // namespace qx::SinkWrapper
