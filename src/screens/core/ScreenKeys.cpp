/*
 * Shortens texts by user-perceived characters and reads a screen's key from its page address.
 */
#include "screens/core/ScreenKeys.h"

#include <QTextBoundaryFinder>
#include <QUrlQuery>

namespace qx::ScreenKeys {

QString clip(const QString& text, int limit) {
    if (text.size() <= limit)
        return text; // never more characters than code units
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    for (qsizetype at = finder.toNextBoundary(); at != -1; at = finder.toNextBoundary()) {
        // The boundary just found ends the character being counted: for "e" plus a combining
        // accent, then "xy", limit 2 cuts at code unit 3, after the x.
        if (++count == limit)
            return text.left(at);
    }
    return text;
}

bool isScreenPage(const QUrl& url) { return url.path().startsWith(QLatin1String("/screens-out")); }

QString keyOf(const QUrl& url) {
    const auto items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
    for (const auto& [name, value] : items) {
        // The first "o" decides even when it is empty; later ones are not looked at.
        if (name == QLatin1String("o"))
            return value.isEmpty() ? QString::fromLatin1(defaultKey) : clip(value, keyLimit);
    }
    return QString::fromLatin1(defaultKey);
}

} // namespace qx::ScreenKeys
