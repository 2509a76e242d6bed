#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qx::mv {

// What the capture needs of the card layer: the device list, opening one input, and the driver's
// version for "/devices". The application uses deckLinkCards(); tests and benchmarks give the
// capture their own backend.

// One entry of the card layer's device list; a member the card layer left out is nullopt.
struct CardDeviceEntry {
    std::optional<QString> name;
    std::optional<QString> model;
    std::optional<qint64> index;
};

// A running card input. Counters and texts are read from the capture's queue while the card's
// thread writes them.
class CardInput {
public:
    virtual ~CardInput() = default;
    virtual QString format() const = 0;
    virtual quint64 framesIn() const = 0;
    virtual quint64 framesOut() const = 0;
    virtual std::optional<QString> lastError() const = 0;
    // Whether the card is still there (false once it was unplugged or its driver went away).
    // Asked every few seconds from the capture's queue.
    virtual bool present() const { return true; }
    // Ends capture: no frame callback runs after it returns.
    virtual void stop() = 0;
};

// Called on the card's thread with a JPEG, or with nothing when the signal is lost.
using FrameCallback = std::function<void(std::optional<QByteArray>)>;

class CardBackend {
public:
    virtual ~CardBackend() = default;
    virtual std::vector<CardDeviceEntry> devices() = 0;
    // A running input, or nullptr with the reason in *error (left null when there is none).
    virtual std::unique_ptr<CardInput> open(const QString& name, qint64 index, qint32 w, qint32 h, double fps,
                                            double quality, FrameCallback onFrame, QString* error) = 0;
    // The installed driver's version text; nullopt when there is no driver.
    virtual std::optional<QString> driverVersion() = 0;
};

// The DeckLink cards of this computer (or the virtual driver the environment names).
CardBackend& deckLinkCards();

} // namespace qx::mv
