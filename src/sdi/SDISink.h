#pragma once

#include "decklink/QXDeckLinkOutput.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace qx {

// Where an SDI output's frames go: a DeckLink card output, or a pretend one.
//
// Threads: send and stop only on the output's frame thread, one call at a time; name, width,
// height, framesSent and lastError from any thread (the count is atomic, the error text is
// handed over under a lock).
class SDISink {
public:
    virtual ~SDISink() = default;

    // The device name shown to users.
    virtual QString name() const = 0;
    // The frame size the sink wants.
    virtual std::int32_t width() const = 0;
    virtual std::int32_t height() const = 0;
    virtual std::uint64_t framesSent() const = 0;
    virtual std::optional<QString> lastError() const = 0;
    // Whether the device is still there (false once a card was unplugged). Main thread, every
    // few seconds.
    virtual bool present() const { return true; }

    // Takes one 32-bit BGRA frame (valid during the call only).
    virtual void send(const QXPixelBuffer& frame) = 0;
    // Lets go of the output.
    virtual void stop() = 0;
};

} // namespace qx
