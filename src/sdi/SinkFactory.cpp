/*
 * Chooses the sink by the device's pretend flag alone. A card output that fails to open comes back
 * as a null sink, so callers must test the sink, not the message, which may be empty.
 */
#include "sdi/SinkFactory.h"

#include "decklink/QXDeckLinkOutput.h"
#include "sdi/DeckLinkSink.h"
#include "sdi/PretendSink.h"

namespace qx::SDISinks {

SinkOpening open(const SDIDevice& device, const QString& key, const QString& mode) {
    if (device.pretend)
        return {std::make_shared<PretendSink>(device.name, key), QString()};
    std::string message;
    auto out = QXDeckLinkOutput::initWithName(device.name.toStdString(), device.index, mode.toStdString(), &message);
    if (!out)
        return {nullptr, QString::fromStdString(message)};
    return {std::make_shared<DeckLinkSink>(std::move(out)), QString()};
}

} // namespace qx::SDISinks
