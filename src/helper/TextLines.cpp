#include "helper/TextLines.h"

#include <QStringDecoder>

namespace qx::TextLines {

bool isNewline(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 10 && u <= 13) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

QStringList split(const QString& text) {
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i <= n; ++i) {
        if (i == n || isNewline(text.at(i))) {
            if (i > start) lines.append(text.mid(start, i - start));
            start = i + 1;
        }
    }
    return lines;
}

namespace {
bool isSpaceOrTab(QChar c) {
    return c == u'\t' || c.category() == QChar::Separator_Space;
}
} // namespace

QString trimSpacesAndTabs(const QString& text) {
    qsizetype b = 0, e = text.size();
    while (b < e && isSpaceOrTab(text.at(b)))
        ++b;
    while (e > b && isSpaceOrTab(text.at(e - 1)))
        --e;
    return text.mid(b, e - b);
}

QString decodeUtf8(const QByteArray& bytes, bool* ok) {
    // Stateless: bytes that end inside a character are an error here, not kept for a next call
    // (a log read while the helper is writing a multibyte character must not pass as valid).
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(bytes);
    const bool good = !decoder.hasError();
    if (ok) *ok = good;
    return good ? text : QString();
}

} // namespace qx::TextLines
