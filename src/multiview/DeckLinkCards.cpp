#include "multiview/CardBackend.h"

namespace qx::mv {

namespace {

// Until the card wrappers are linked in, this computer has no DeckLink driver as far as the
// multiview is concerned: no devices, no version, and opening gives the wrappers' own text.
class NoDriverCards final : public CardBackend {
public:
    std::vector<CardDeviceEntry> devices() override { return {}; }
    std::unique_ptr<CardInput> open(const QString&, qint64, qint32, qint32, double, double, FrameCallback,
                                    QString* error) override {
        if (error)
            *error = QStringLiteral("Blackmagic Desktop Video isn't installed on this Mac.");
        return nullptr;
    }
    std::optional<QString> driverVersion() override { return std::nullopt; }
};

} // namespace

CardBackend& deckLinkCards() {
    static auto* cards = new NoDriverCards;
    return *cards;
}

} // namespace qx::mv
