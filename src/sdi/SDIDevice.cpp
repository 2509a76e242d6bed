/*
 * Builds device records from the driver's cards and the optional pretend devices, and converts
 * between a device's name and its id text. An id carries nothing but the name, so a record rebuilt
 * from one lacks the model and index that listing fills in. The mode names come from the card
 * layer's table, whatever the device.
 */
#include "sdi/SDIDevice.h"
#include "sdi/SdiTexts.h"

#include "decklink/DisplayModes.h"
#include "decklink/QXDeckLinkOutput.h"
#include "platform/UserDefaults.h"

namespace qx {

namespace {

const QString kPretendPrefix = QStringLiteral("Pretend SDI");

bool isPretend(const QString& name) { return name.startsWith(kPretendPrefix); }

} // namespace

QString SDIDevice::id() const { return SDIDevices::idOf(name); }

namespace SDIDevices {

QString idOf(const QString& name) { return QLatin1String(idPrefix) + name; }

std::optional<QString> nameOf(const QString& id) {
    if (!id.startsWith(QLatin1String(idPrefix)))
        return std::nullopt;
    // Cuts the three prefix characters: "dl:Pretend SDI 1" gives "Pretend SDI 1", and "dl:" alone
    // gives an empty name rather than none.
    return id.mid(qsizetype(std::char_traits<char>::length(idPrefix)));
}

QList<SDIDevice> list() {
    QList<SDIDevice> devices;
    for (const QXDeckLinkDevice& card : QXDeckLinkOutput::devices()) {
        const QString name = QString::fromStdString(card.name);
        devices.append({name, QString::fromStdString(card.model), card.index, isPretend(name)});
    }
    if (UserDefaults::boolValue(QStringLiteral("qxSDIPretend"))) {
        for (int n = 1; n <= 2; ++n)
            devices.append({kPretendPrefix + QLatin1Char(' ') + QString::number(n), QString(sdiTexts().pretendModel),
                            100 + n, true});
    }
    return devices;
}

std::optional<SDIDevice> fromId(const QString& id) {
    const std::optional<QString> name = nameOf(id);
    if (!name)
        return std::nullopt;
    // Not equal under == to the listed record of the same device (for "Pretend SDI 1", index -1
    // against 101), so match the two by id or name.
    return SDIDevice{*name, QString(), -1, isPretend(*name)};
}

} // namespace SDIDevices

namespace SDIModes {

const QStringList& offered() {
    // Filled on the first call and then kept, so callers may hold the returned reference.
    static const QStringList names = [] {
        QStringList list;
        for (const decklink::NamedDisplayMode& m : decklink::kDisplayModes) {
            if (m.offered)
                list << QString::fromLatin1(m.name);
        }
        return list;
    }();
    return names;
}

QString defaultMode() { return QString::fromLatin1(decklink::kDefaultDisplayMode); }

} // namespace SDIModes

} // namespace qx
