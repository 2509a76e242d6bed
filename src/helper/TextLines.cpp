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

QString decodeUtf8Lenient(const QByteArray& bytes) {
    // Without ConvertInvalidToNull, Qt's decoder puts U+FFFD in place of each invalid sequence.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    return decoder.decode(bytes);
}

namespace {
bool isContinuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}
} // namespace

qsizetype unfinishedUtf8Tail(const QByteArray& bytes) {
    // Up to three bytes after the last lead byte.
    for (qsizetype i = bytes.size() - 1; i >= 0 && i >= bytes.size() - 4; --i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (isContinuation(bytes[i])) continue; // keep looking for its lead
        int need = 1;
        if ((b & 0xE0) == 0xC0)
            need = 2;
        else if ((b & 0xF0) == 0xE0)
            need = 3;
        else if ((b & 0xF8) == 0xF0)
            need = 4;
        return bytes.size() - i < need ? bytes.size() - i : 0;
    }
    return 0;
}

qsizetype cutUtf8Head(const QByteArray& bytes) {
    qsizetype n = 0;
    while (n < 3 && n < bytes.size() && isContinuation(bytes[n]))
        ++n;
    return n;
}

} // namespace qx::TextLines
