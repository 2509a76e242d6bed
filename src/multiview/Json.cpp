/*
 * Writes a QVariant tree as compact JSON by walking it recursively and appending to one shared
 * buffer. Containers and integers are written by hand, while strings and doubles borrow Qt's
 * writer. A failure at any depth passes straight up through the callers, and the entry point then
 * discards the partly written text.
 */
#include "multiview/Json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

#include <cmath>

namespace qx::mv {

namespace {

void appendString(QByteArray& out, const QString& s) {
    // Qt's writer does the escaping; the array brackets around the one string are cut off.
    const QByteArray doc = QJsonDocument(QJsonArray{s}).toJson(QJsonDocument::Compact);
    // For the string a, Qt gives the five bytes ["a"]; skipping the first and taking size minus 2
    // leaves "a" with its quotes.
    out.append(doc.constData() + 1, doc.size() - 2);
}

bool append(QByteArray& out, const QVariant& v, int depth) {
    // The root has depth 0, so values nested 64 levels down are still written and the 65th level
    // fails, which bounds the recursion.
    if (depth > 64)
        return false;
    switch (v.typeId()) {
    case QMetaType::QVariantMap: {
        const QVariantMap map = v.toMap();
        out += '{';
        bool first = true;
        // QVariantMap iterates in ascending key order, so equal maps give identical text.
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            if (!first)
                out += ',';
            first = false;
            appendString(out, it.key());
            out += ':';
            if (!append(out, it.value(), depth + 1))
                return false;
        }
        out += '}';
        return true;
    }
    case QMetaType::QVariantList: {
        const QVariantList list = v.toList();
        out += '[';
        for (qsizetype i = 0; i < list.size(); ++i) {
            if (i)
                out += ',';
            if (!append(out, list[i], depth + 1))
                return false;
        }
        out += ']';
        return true;
    }
    case QMetaType::QString:
        appendString(out, v.toString());
        return true;
    case QMetaType::Bool:
        out += v.toBool() ? "true" : "false";
        return true;
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
        out += QByteArray::number(v.toLongLong());
        return true;
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        out += QByteArray::number(v.toULongLong());
        return true;
    case QMetaType::Double: {
        const double d = v.toDouble();
        // JSON has no form for NaN or infinity, so one such value fails the whole document.
        if (!std::isfinite(d))
            return false;
        const QByteArray doc = QJsonDocument(QJsonArray{d}).toJson(QJsonDocument::Compact);
        out.append(doc.constData() + 1, doc.size() - 2);
        return true;
    }
    default:
        // An invalid (null) variant ends here too, as does a QStringList, whose type id differs
        // from QVariantList.
        return false;
    }
}

} // namespace

QByteArray toCompactJson(const QVariant& value, bool* ok) {
    QByteArray out;
    const bool good = append(out, value, 0);
    if (ok)
        *ok = good;
    return good ? out : QByteArray();
}

} // namespace qx::mv
