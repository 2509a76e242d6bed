/*
 * Turns the installer's two text files into a HelperConfig and maps its short codes to display
 * names. load() starts from the struct's defaults, lays the .env text over them and then the base
 * file, so an accepted address in the base file wins over one in .env. A file that can't be read
 * or a line that isn't recognised leaves the earlier values standing, so there is no failure to
 * report.
 */
#include "helper/HelperConfig.h"

#include "helper/HelperTexts.h"
#include "helper/Paths.h"
#include "helper/TextLines.h"

#include <QFile>

#include <limits>

namespace qx {

namespace {

// Reads a whole file as strict UTF-8; false when it is missing, unreadable or undecodable.
bool readUtf8File(const QString& path, QString* text) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return false;
    const QByteArray bytes = f.readAll();
    // readAll() returns whatever arrived before a read error, so without this check a half-read
    // file would be applied.
    if (f.error() != QFileDevice::NoError) return false;
    bool ok = false;
    *text = TextLines::decodeUtf8(bytes, &ok);
    return ok;
}

bool isValueTrim(QChar c) {
    return c == u'"' || c == u'\'' || c == u' ';
}

// Strips quotes and spaces from both ends in any mix, paired or not. A value made only of them
// becomes empty.
QString trimValue(const QString& v) {
    qsizetype b = 0, e = v.size();
    while (b < e && isValueTrim(v.at(b)))
        ++b;
    while (e > b && isValueTrim(v.at(e - 1)))
        --e;
    return v.mid(b, e - b);
}

// Cuts a line at its first "=" that follows some other text: leading "=" characters are
// skipped, and the value is everything after that "=" (further "=" included). False unless both
// pieces are non-empty.
bool splitKeyValue(const QString& line, QString* key, QString* value) {
    qsizetype start = 0;
    while (start < line.size() && line.at(start) == u'=')
        ++start;
    const qsizetype eq = line.indexOf(u'=', start);
    // For "=A=b=c", start is 1 and eq is 2, which gives the key "A" and the value "b=c".
    if (start >= line.size() || eq < 0) return false;
    *key = line.mid(start, eq - start);
    *value = line.mid(eq + 1);
    // The key needs no such test: the character at start is not "=", so eq lies beyond it.
    return !value->isEmpty();
}

} // namespace

bool parseDecimalInt64(const QString& text, qint64* value) {
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text.at(i) == u'+' || text.at(i) == u'-')) {
        negative = text.at(i) == u'-';
        ++i;
    }
    if (i >= text.size()) return false;
    // Accumulate as a negative number so that the minimum value fits.
    constexpr qint64 minValue = std::numeric_limits<qint64>::min();
    qint64 acc = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < u'0' || c > u'9') return false;
        const int digit = c - u'0';
        // Division truncates toward zero, which makes this bound exact. With acc at
        // -922337203685477580, digit 8 passes and gives the minimum, while digit 9 moves the bound
        // to -922337203685477579 and is refused before the multiplication can overflow.
        if (acc < (minValue + digit) / 10) return false;
        acc = acc * 10 - digit;
    }
    if (!negative) {
        // 9223372036854775808 without a minus sign gets this far, but negating the minimum would
        // overflow.
        if (acc == minValue) return false;
        acc = -acc;
    }
    *value = acc;
    return true;
}

// A later line for the same key overrides an earlier one. Keys must match exactly once trimmed, so
// "#ROLE" and "export ROLE" are passed over.
void HelperConfig::applyEnv(const QString& text) {
    for (const QString& line : TextLines::split(text)) {
        QString rawKey, rawValue;
        if (!splitKeyValue(line, &rawKey, &rawValue)) continue;
        const QString key = TextLines::trimSpacesAndTabs(rawKey);
        const QString value = trimValue(rawValue);
        if (key == u"CAMPUS") {
            campus = value;
        } else if (key == u"ROLE") {
            // ROLE="" reaches this line because the quotes count as a value until they are
            // trimmed; a bare ROLE= is skipped earlier and keeps the current role.
            role = value.isEmpty() ? QStringLiteral("media") : value;
        } else if (key == u"VENUE") {
            venue = value;
        } else if (key == u"TARVEL_BASE_URL") {
            if (value.startsWith(QStringLiteral("http"))) base = value;
        } else if (key == u"LOCAL_PANEL_PORT") {
            qint64 port = 0;
            panelPort = parseDecimalInt64(value, &port) ? port : 7700;
        }
    }
}

void HelperConfig::applyBaseFile(const QString& text) {
    const QString trimmed = text.trimmed(); // whitespace and newlines, both ends
    if (trimmed.startsWith(QStringLiteral("https://"))) base = trimmed;
}

HelperConfig HelperConfig::load() {
    HelperConfig config;
    QString text;
    if (readUtf8File(Paths::envFile(), &text)) config.applyEnv(text);
    if (readUtf8File(Paths::baseFile(), &text)) config.applyBaseFile(text);
    return config;
}

QString HelperConfig::roleName() const {
    const HelperTexts& t = helperTexts();
    if (role == u"foh") return QString(t.roleFrontOfHouse);
    if (role == u"stream") return QString(t.roleStreamMix);
    if (role == u"build") return QString(t.roleBuildComputer);
    return QString(t.roleMainComputer);
}

QString HelperConfig::venueName() const {
    // An explicit venue wins over the campus; a campus code without a display name is shown as it
    // stands.
    if (!venue.isEmpty()) return venue;
    if (campus == u"hlw") return QString(helperTexts().campusHollowmere);
    if (campus == u"brk") return QString(helperTexts().campusBrackenford);
    return campus;
}

} // namespace qx
