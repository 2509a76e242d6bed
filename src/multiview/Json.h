#pragma once

#include <QByteArray>
#include <QVariant>

namespace qx::mv {

// Compact JSON text of a status object or device list: maps with string keys, lists, strings,
// Booleans, signed and unsigned 64-bit integers and finite doubles. Integers are written as exact
// decimal digits (a JSON number held as a double would round counters above 2^53); strings are
// escaped by Qt's JSON writer. Anything else sets *ok to false and gives an empty result.
QByteArray toCompactJson(const QVariant& value, bool* ok);

} // namespace qx::mv
