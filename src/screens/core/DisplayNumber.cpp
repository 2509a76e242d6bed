#include "screens/core/DisplayNumber.h"

#include <utility>

namespace qx::DisplayNumber {

namespace {

constexpr int baseBlockSize = 128;

quint32 fnv1a(const QByteArray& bytes) {
    quint32 h = 2166136261u;
    for (const char c : bytes) {
        // The cast keeps bytes from 0x80 up from being sign-extended, so the hash is the same
        // whether char is signed or not.
        h ^= quint8(c);
        h *= 16777619u;
    }
    return h;
}

// The text of an EDID display descriptor: up to 13 bytes, ended by a line feed, padded with spaces.
QByteArray descriptorText(const QByteArray& edid, int at) {
    QByteArray text = edid.mid(at + 5, 13);
    const qsizetype end = text.indexOf('\n');
    if (end >= 0)
        text.truncate(end);
    return text.trimmed();
}

// What the number of a display is made from: its most specific identity; empty for none.
QByteArray sourceOf(const platform::DisplayIdentity& identity) {
    if (const QByteArray edid = edidIdentity(identity.edid); !edid.isEmpty())
        return "edid:" + edid;
    // A compositor's make, model and serial: as an EDID, only with a serial (twins of one model
    // would share a number otherwise), and then the port does not matter.
    if (!identity.serial.isEmpty())
        return "display:" + identity.make.toUtf8() + '\n' + identity.model.toUtf8() + '\n' + identity.serial.toUtf8();
    if (!identity.output.isEmpty())
        return "output:" + identity.output.toUtf8();
    if (!identity.monitor.isEmpty())
        return "monitor:" + identity.monitor.toUtf8();
    return {};
}

quint32 numberOf(const QByteArray& source) {
    const quint32 n = fnv1a(source);
    return n == 0 ? 1 : n; // 0 stands for "no number"
}

} // namespace

QByteArray edidIdentity(const QByteArray& edid) {
    static const QByteArray header("\x00\xff\xff\xff\xff\xff\xff\x00", 8);
    if (edid.size() < baseBlockSize || !edid.startsWith(header))
        return {};
    const auto byte = [&](int i) { return quint32(quint8(edid[i])); };
    const quint32 maker = byte(8) << 8 | byte(9);
    // Three letters of five bits each, with 1 standing for A: the bytes 0x04 0x43 give 1, 2, 3 and
    // so "ABC".
    const char letters[3] = {char('@' + ((maker >> 10) & 31)), char('@' + ((maker >> 5) & 31)), char('@' + (maker & 31))};
    const quint32 product = byte(10) | byte(11) << 8;
    const quint32 serial = byte(12) | byte(13) << 8 | byte(14) << 16 | byte(15) << 24;
    QByteArray serialText;
    // Four descriptors of 18 bytes start at 54, 72, 90 and 108; the last ends at byte 125, inside
    // the block whose size was checked above.
    for (int at = 54; at <= 108; at += 18) {
        if (byte(at) == 0 && byte(at + 1) == 0 && byte(at + 3) == 0xff)
            serialText = descriptorText(edid, at);
    }
    // An empty result makes sourceOf fall back to the output name.
    if (serial == 0 && serialText.isEmpty())
        return {};
    return QByteArray(letters, 3) + ':' + QByteArray::number(product, 16) + ':' + QByteArray::number(serial) + ':' +
           serialText;
}

quint32 of(const platform::DisplayIdentity& identity) {
    const QByteArray source = sourceOf(identity);
    return source.isEmpty() ? 0 : numberOf(source);
}

QList<quint32> numbers(const QList<platform::DisplayIdentity>& displays) {
    QList<quint32> own;
    for (const platform::DisplayIdentity& d : displays)
        own << of(d);
    QList<quint32> result = own;
    const auto names = [&](qsizetype i) { return std::pair(displays[i].output, displays[i].monitor); };
    for (qsizetype i = 0; i < displays.size(); ++i) {
        if (own[i] == 0)
            continue;
        // The display of this number that sorts first keeps it.
        qsizetype keeper = i;
        // Compares the untouched numbers in `own`, so a number already replaced in `result` cannot
        // change who the keeper is. With twins on HDMI-1 and HDMI-2, HDMI-1 keeps the shared
        // number.
        for (qsizetype j = 0; j < displays.size(); ++j) {
            if (own[j] == own[i] && names(j) < names(keeper))
                keeper = j;
        }
        if (keeper != i)
            result[i] = numberOf(sourceOf(displays[i]) + ":output:" + displays[i].output.toUtf8() + ":monitor:" +
                                 displays[i].monitor.toUtf8());
    }
    return result;
}

} // namespace qx::DisplayNumber
