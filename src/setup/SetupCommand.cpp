#include "setup/SetupCommand.h"

#include "helper/TextLines.h"
#include "qx/BuildConfig.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrl>

namespace qx {

namespace {

// A word character in the Unicode sense (letter, digit, combining mark, connector such as "_"),
// spelt out because PCRE's own \w leaves out marks and connectors other than "_" and takes in
// non-decimal numbers such as superscripts.
#define QX_WORD R"([\p{L}\p{Nl}\p{M}\p{Nd}\p{Pc}\x{200C}\x{200D}-])"

const QRegularExpression& commandPattern() {
    static const QRegularExpression re(
        QStringLiteral(R"((https?://[A-Za-z0-9.:-]+)/api/bridge/install/()" QX_WORD R"({20,40}))"),
        QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

const QRegularExpression& bareCodePattern() {
    static const QRegularExpression re(QRegularExpression::anchoredPattern(QStringLiteral(QX_WORD "{20,40}")),
                                       QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

#undef QX_WORD

bool isLocalHost(const QString& host) {
    return host == QLatin1String("localhost") || host == QLatin1String("127.0.0.1");
}

} // namespace

namespace SetupCommand {

QStringList allowedHosts() {
    return {QString::fromUtf8(build::serviceHost), QString::fromUtf8(build::serviceWwwHost),
            QString::fromUtf8(build::serviceOldHost)};
}

ParseResult parse(const QString& text, const QStringList& hosts, const QString& defaultBase) {
    const QString trimmed = text.trimmed();
    const QRegularExpressionMatch m = commandPattern().match(trimmed);
    if (!m.hasMatch()) {
        if (bareCodePattern().match(trimmed).hasMatch()) return SetupTarget{defaultBase, trimmed};
        return std::nullopt;
    }

    const QUrl url(m.captured(0));
    if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
    // QUrl folds the host to lower case; the allowed-host check is exact, so take the host as
    // written: the authority up to its port.
    const QString origin = m.captured(1);
    const QString scheme = origin.section(QStringLiteral("://"), 0, 0);
    const QString host = origin.section(QStringLiteral("://"), 1).section(QLatin1Char(':'), 0, 0);
    if (host.isEmpty()) return std::nullopt;
    const bool local = isLocalHost(host);
    if (!local && !hosts.contains(host)) return std::nullopt;
    if (scheme != QLatin1String("https") && !(scheme == QLatin1String("http") && local)) return std::nullopt;

    QString base = scheme + QStringLiteral("://") + host;
    if (url.port() >= 0) base += QLatin1Char(':') + QString::number(url.port());
    return SetupTarget{base, m.captured(2)};
}

ParseResult parse(const QString& text) {
    return parse(text, allowedHosts(), QString::fromUtf8(build::defaultServiceBase));
}

QString installerUrl(const SetupTarget& target) {
    return target.base + QStringLiteral("/api/bridge/install/") + target.code + QStringLiteral("?app=1");
}

QString commandLine(const SetupTarget& target) {
    // pipefail: when curl fails (an expired code answers with an HTTP error), zsh runs an empty
    // script and exits 0; without it a computer set up before would count as freshly set up.
    return QStringLiteral("set -o pipefail; curl -fsSL '") + installerUrl(target) + QStringLiteral("' | zsh");
}

QString program() {
    return QStringLiteral("/bin/zsh");
}

QStringList arguments(const SetupTarget& target) {
    return {QStringLiteral("-lc"), commandLine(target)};
}

QString stripColourCodes(const QString& text) {
    static const QRegularExpression re(QStringLiteral("\x1b\\[[0-9;]*m"));
    QString out = text;
    out.remove(re);
    return out;
}

} // namespace SetupCommand

QString Utf8ChunkDecoder::push(const QByteArray& chunk) {
    if (chunk.isEmpty()) return {};
    QByteArray bytes = pending_ + chunk;
    pending_.clear();

    // Hold back an unfinished sequence at the end until its remaining bytes arrive.
    const qsizetype cut = bytes.size() - TextLines::unfinishedUtf8Tail(bytes);
    pending_ = bytes.mid(cut);
    bytes.truncate(cut);

    // Every read is kept: bytes that are not UTF-8 show as U+FFFD, the rest as it came (it may be
    // the installer's error message).
    QString text = TextLines::decodeUtf8Lenient(bytes);
    text.prepend(pendingText_);
    pendingText_.clear();

    // ESC, ESC "[" or ESC "[" digits and ";" at the very end may be the start of a colour
    // sequence whose "m" comes with the next read. Colour sequences are short: a long run is no
    // sequence and is not held.
    static const QRegularExpression unfinished(QStringLiteral("\x1b(\[[0-9;]{0,30})?$"));
    const QRegularExpressionMatch m = unfinished.match(text);
    if (m.hasMatch()) {
        pendingText_ = m.captured(0);
        text.truncate(m.capturedStart(0));
    }
    return text;
}

} // namespace qx
