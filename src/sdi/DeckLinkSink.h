#pragma once

#include "decklink/QXDeckLinkOutput.h"
#include "sdi/SDISink.h"

#include <memory>

namespace qx {

// Plays the frames out on a DeckLink card output: everything forwards to the opened wrapper,
// which stops the card when the last reference to it goes.
class DeckLinkSink final : public SDISink {
public:
    explicit DeckLinkSink(std::shared_ptr<QXDeckLinkOutput> out);

    QString name() const override;
    std::int32_t width() const override;
    std::int32_t height() const override;
    std::uint64_t framesSent() const override;
    std::optional<QString> lastError() const override;
    bool present() const override;
    void send(const QXPixelBuffer& frame) override;
    void stop() override;

    const std::shared_ptr<QXDeckLinkOutput>& out() const { return out_; }

private:
    const std::shared_ptr<QXDeckLinkOutput> out_;
};

} // namespace qx
