#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace qx {

// An SDI output that a screen can be copied to: a DeckLink card that can play out, or a pretend
// one (no card: its sink writes a JPEG now and then). The page knows a device by its id, "dl:"
// followed by the name; nothing else builds or takes that form apart.
struct SDIDevice {
    QString name;
    QString model;          // "" when the card gives none
    std::int64_t index = -1; // position among all cards; -1: not in the card list (opened by name)
    bool pretend = false;   // the name begins with "Pretend SDI", whatever the pretend switch says

    QString id() const;
    friend bool operator==(const SDIDevice&, const SDIDevice&) = default;
};

namespace SDIDevices {

inline constexpr const char* idPrefix = "dl:";

QString idOf(const QString& name);
// The device name of an id; none when the text is no SDI device id.
std::optional<QString> nameOf(const QString& id);

// One record per card that can play out, in the driver's order, then the two pretend devices
// ("Pretend SDI 1" and "2", indexes 101 and 102) when the "qxSDIPretend" default is on. Asks the
// driver once.
QList<SDIDevice> list();

// The device an id names, ready to be opened; none when the text is no SDI device id. Its card is
// found by name when it is opened (index -1, no model): the card layer looks a card up by its name
// before its index, so looking the index up here would walk the cards twice to find the same one.
std::optional<SDIDevice> fromId(const QString& id);

} // namespace SDIDevices

// The SDI modes offered to the page, in the card layer's order, and the one used when none is
// chosen: both taken from the card layer's mode table.
namespace SDIModes {

const QStringList& offered();
QString defaultMode();

} // namespace SDIModes

} // namespace qx
