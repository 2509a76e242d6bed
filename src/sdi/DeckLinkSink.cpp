/*
 * Passes the sink calls on to the shared card wrapper and turns its std::string texts into
 * QString; counts, errors and presence are asked of the wrapper each time, not cached here.
 */
#include "sdi/DeckLinkSink.h"

namespace qx {

// The pointer must not be null: the forwarding methods dereference it unchecked.
DeckLinkSink::DeckLinkSink(std::shared_ptr<QXDeckLinkOutput> out) : out_(std::move(out)) {}

QString DeckLinkSink::name() const { return QString::fromStdString(out_->name()); }
std::int32_t DeckLinkSink::width() const { return out_->width(); }
std::int32_t DeckLinkSink::height() const { return out_->height(); }
std::uint64_t DeckLinkSink::framesSent() const { return out_->framesSent(); }

std::optional<QString> DeckLinkSink::lastError() const {
    const auto e = out_->lastError();
    return e ? std::optional<QString>(QString::fromStdString(*e)) : std::nullopt;
}

bool DeckLinkSink::present() const { return out_->cardPresent(); }

void DeckLinkSink::send(const QXPixelBuffer& frame) { out_->sendPixelBuffer(frame); }
void DeckLinkSink::stop() { out_->stop(); }

} // namespace qx
