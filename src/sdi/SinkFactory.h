#pragma once

#include "sdi/SDIDevice.h"
#include "sdi/SDISink.h"

#include <QString>

#include <functional>
#include <memory>

namespace qx {

// Opens the sink an SDI output sends its frames to. Main thread.
struct SinkOpening {
    std::shared_ptr<SDISink> sink; // null when the output could not be opened
    QString message;               // then the card layer's reason, or empty when it gave none
};

using SinkFactory = std::function<SinkOpening(const SDIDevice& device, const QString& key, const QString& mode)>;

namespace SDISinks {

// A pretend device gets a PretendSink named after it and writing under the screen key; any other
// device a DeckLinkSink on its card output, opened by name, else by index, in the mode.
SinkOpening open(const SDIDevice& device, const QString& key, const QString& mode);

} // namespace SDISinks

} // namespace qx
