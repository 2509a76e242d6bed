/*
 * Adapts the DeckLink capture classes to the card interface, converting standard strings,
 * optionals and byte spans to Qt types. Opening a card wraps the caller's callback, starts an
 * input and returns an object that owns it. Frames then travel from the card's thread through that
 * wrapper to the caller, until the input is stopped or destroyed.
 */
#include "multiview/CardBackend.h"

#include "decklink/QXDeckLinkInput.h"
#include "decklink/QXDeckLinkOutput.h"

namespace qx::mv {

namespace {

QString text(const std::string& s) { return QString::fromStdString(s); }

class DeckLinkInput final : public CardInput {
public:
    // The input must not be null, since the methods below use it unchecked; open() tests it before
    // constructing this.
    explicit DeckLinkInput(std::shared_ptr<QXDeckLinkInput> input) : m_input(std::move(input)) {}
    // Dropping the object ends capture too, so after an explicit stop() the underlying input is
    // stopped a second time here.
    ~DeckLinkInput() override { stop(); }
    QString format() const override { return text(m_input->format()); }
    quint64 framesIn() const override { return m_input->framesIn(); }
    quint64 framesOut() const override { return m_input->framesOut(); }
    std::optional<QString> lastError() const override {
        const auto e = m_input->lastError();
        return e ? std::optional<QString>(text(*e)) : std::nullopt;
    }
    bool present() const override { return m_input->cardPresent(); }
    void stop() override { m_input->stop(); }

private:
    std::shared_ptr<QXDeckLinkInput> m_input;
};

class DeckLinkCards final : public CardBackend {
public:
    std::vector<CardDeviceEntry> devices() override {
        std::vector<CardDeviceEntry> out;
        for (const QXDeckLinkDevice& d : QXDeckLinkInput::devices())
            out.push_back({text(d.name), text(d.model), d.index});
        return out;
    }

    std::unique_ptr<CardInput> open(const QString& name, qint64 index, qint32 w, qint32 h, double fps, double quality,
                                    FrameCallback onFrame, QString* error) override {
        // The card lends its bytes for the length of the call only: copy them once, here on
        // the card's thread, into the frame every viewer then shares.
        auto forward = [onFrame = std::move(onFrame)](std::optional<std::span<const std::uint8_t>> jpeg) {
            // Loss of signal is passed on as an empty value, before the span is dereferenced.
            if (!jpeg) {
                onFrame(std::nullopt);
                return;
            }
            onFrame(QByteArray(reinterpret_cast<const char*>(jpeg->data()), qsizetype(jpeg->size())));
        };
        std::string message;
        auto input = QXDeckLinkInput::initWithName(name.toStdString(), index, w, h, fps, quality, std::move(forward),
                                                   &message);
        // Without a message *error stays untouched, so the caller can tell a failure with no
        // reason from one with text.
        if (!input) {
            if (error && !message.empty())
                *error = text(message);
            return nullptr;
        }
        return std::make_unique<DeckLinkInput>(std::move(input));
    }

    std::optional<QString> driverVersion() override {
        const auto v = QXDeckLinkOutput::driverVersion();
        return v ? std::optional<QString>(text(*v)) : std::nullopt;
    }
};

} // namespace

CardBackend& deckLinkCards() {
    // Created on the first call and not deleted, so the reference stays valid even while other
    // statics are destroyed at exit.
    static auto* cards = new DeckLinkCards;
    return *cards;
}

} // namespace qx::mv
