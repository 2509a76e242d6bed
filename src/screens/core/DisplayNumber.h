#pragma once

#include "platform/gui/DisplayIdentity.h"

#include <QByteArray>
#include <QList>
#include <QtGlobal>

// A display's number: 32 bits that stay the same for the same display across restarts and
// re-plugging, derived from the most specific identity the display reports: its EDID
// manufacturer, product code and serial number (X11); else the make, model and serial the
// compositor reports, when it reports a serial (Wayland); else the output it is attached to (the
// RandR output, the compositor's connector); else its monitor name.
namespace qx::DisplayNumber {

// The identity in an EDID base block: manufacturer id, product code and serial (the numeric
// serial and the serial-number descriptor). Empty when the block is no EDID or carries no serial,
// since identical models without one cannot be told apart.
QByteArray edidIdentity(const QByteArray& edid);

// The number of a display; 0 only when it reports nothing at all.
quint32 of(const platform::DisplayIdentity& identity);

// The numbers of the connected displays, in their order. Displays whose identities give one
// number (twins whose EDIDs carry the same serial, as converters and EDID emulators do) are told
// apart: the one that sorts first by its output and monitor names keeps the number, each other
// one gets a number of its identity with those names added. So every connected display can be
// addressed, and a display without a twin keeps its own number.
QList<quint32> numbers(const QList<platform::DisplayIdentity>& displays);

} // namespace qx::DisplayNumber
