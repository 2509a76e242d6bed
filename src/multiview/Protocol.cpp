/*
 * Turns the raw bytes of one HTTP request into a route for the server and builds the bytes of its
 * replies. route() decodes the text, checks through addressedHere() that the request names this
 * computer, and only then looks at the method and target; parseTarget() and streamParams() supply
 * the path and the clamped stream settings. For a stream, the header goes out once, then each JPEG
 * travels between a part head and a part tail.
 */
#include "multiview/Protocol.h"

#include <QStringDecoder>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <clocale>
#include <limits>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace qx::mv {

namespace {

// The "C" locale, so that a user's locale with a decimal comma cannot change how numbers read.
locale_t cLocale() {
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return loc;
}

// The characters strtod skips at the front of its input; parseDouble() refuses them.
bool isCSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool isOws(char c) { return c == ' ' || c == '\t'; }

// Spaces and tabs cut from both ends (the optional white space around a header field's value).
QByteArrayView trimOws(QByteArrayView v) {
    while (!v.isEmpty() && isOws(v.front()))
        v = v.sliced(1);
    while (!v.isEmpty() && isOws(v.back()))
        v.chop(1);
    return v;
}

} // namespace

// The made-up scheme and host turn a bare target such as "/status" into a full URL that QUrl can
// parse. A plus sign is not read as a space, so a space must arrive as %20.
ParsedTarget parseTarget(const QString& target) {
    ParsedTarget out;
    const QUrl url(QStringLiteral("http://h") + target, QUrl::StrictMode);
    if (!url.isValid())
        return out;
    out.ok = true;
    out.path = url.path(QUrl::FullyDecoded);
    const QUrlQuery query(url);
    const auto items = query.queryItems(QUrl::FullyDecoded);
    for (const auto& [name, value] : items) {
        // The first value of a repeated name wins: "w=640&w=800" gives 640.
        if (!out.query.contains(name))
            out.query.insert(name, value);
    }
    return out;
}

bool isLoopbackHost(QByteArrayView value, quint16 port) {
    value = trimOws(value);
    const QByteArray withPort = ':' + QByteArray::number(port);
    for (const QByteArrayView name : {QByteArrayView("127.0.0.1"), QByteArrayView("localhost"), QByteArrayView("[::1]")}) {
        if (value.size() < name.size() || value.first(name.size()).compare(name, Qt::CaseInsensitive) != 0)
            continue;
        const QByteArrayView rest = value.sliced(name.size());
        // The whole rest is compared, so for port 7712 "localhost:7712" passes while
        // "localhost:80" and "localhosts" do not.
        if (rest.isEmpty() || rest == withPort)
            return true;
    }
    return false;
}

// Every Host header found must name a loopback address, not just one of them. A finished header
// block without a Host passes. A read that ends earlier passes if a good Host was seen or if it is
// shorter than kMaxRequestBytes; a longer one may have been cut off before its Host.
bool addressedHere(QByteArrayView request, quint16 port) {
    static constexpr QByteArrayView crlf("\r\n");
    qsizetype pos = 0;
    while (request.sliced(pos).startsWith(crlf)) // empty lines before the request line
        pos += crlf.size();
    qsizetype eol = request.indexOf(crlf, pos);
    if (eol < 0) // the read holds (part of) the request line only
        return request.size() < kMaxRequestBytes;
    pos = eol + crlf.size();
    bool sawHost = false;
    bool lastWasHost = false;
    while (pos < request.size()) {
        eol = request.indexOf(crlf, pos);
        const bool complete = eol >= 0;
        const QByteArrayView line = complete ? request.sliced(pos, eol - pos) : request.sliced(pos);
        if (line.isEmpty())
            return true; // the end of the header block: every Host header has been seen
        if (isOws(line.front())) {
            // Obsolete line folding continues the previous field: a Host value made of several
            // lines is no plain loopback name.
            if (lastWasHost)
                return false;
        } else {
            const qsizetype colon = line.indexOf(':');
            lastWasHost = colon >= 0 && trimOws(line.first(colon)).compare("host", Qt::CaseInsensitive) == 0;
            if (lastWasHost) {
                // An unfinished line is refused even if it looks right, since "Host: localhost"
                // may be the start of a longer name.
                if (!complete || !isLoopbackHost(line.sliced(colon + 1), port))
                    return false;
                sawHost = true;
            }
        }
        if (!complete)
            break;
        pos = eol + crlf.size();
    }
    // The read ended inside the header block.
    return sawHost || request.size() < kMaxRequestBytes;
}

Routed route(QByteArrayView request, quint16 port) {
    Routed out;
    // Stateless makes a UTF-8 sequence cut off at the end an error instead of something to finish
    // in a later call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(request);
    if (decoder.hasError())
        return out; // Close
    const QStringList lines = text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    if (lines.isEmpty())
        return out; // Close
    // Asked by name for another site: nothing of this computer's but the refusal.
    if (!addressedHere(request, port)) {
        out.route = Route::Forbidden;
        return out;
    }
    const QStringList pieces = lines.first().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // Two pieces are enough, so "GET /status" without a version passes; the method must be in
    // capitals.
    if (pieces.size() < 2 || pieces[0] != QLatin1String("GET")) {
        out.route = Route::BadRequest;
        return out;
    }
    const ParsedTarget target = parseTarget(pieces[1]);
    if (!target.ok) {
        out.route = Route::BadRequest;
        return out;
    }
    if (target.path == QLatin1String("/status")) {
        out.route = Route::Status;
    } else if (target.path == QLatin1String("/devices")) {
        out.route = Route::Devices;
    } else if (target.path == QLatin1String("/mv.mjpg")) {
        if (auto params = streamParams(target.query)) {
            out.route = Route::Stream;
            out.params = *params;
        } else {
            out.route = Route::NoDevice;
        }
    } else {
        out.route = Route::NotFound;
    }
    return out;
}

std::optional<StreamParams> streamParams(const QMap<QString, QString>& query) {
    StreamParams p;
    p.device = query.value(QStringLiteral("device"));
    if (p.device.isEmpty())
        return std::nullopt;
    auto intParam = [&](const char* key, qint32 fallback, qint32 lo, qint32 hi) {
        const auto it = query.constFind(QLatin1String(key));
        const std::optional<qint32> v = it == query.cend() ? std::nullopt : parseInt32(*it);
        // Text that does not parse gives the fallback, while a number out of range is clamped:
        // w=4000 becomes 1920, but w=99999999999 does not fit 32 bits and becomes 1280.
        return std::clamp(v.value_or(fallback), lo, hi);
    };
    auto doubleParam = [&](const char* key, double fallback, double lo, double hi) {
        const auto it = query.constFind(QLatin1String(key));
        const std::optional<double> v = it == query.cend() ? std::nullopt : parseDouble(*it);
        return clampDouble(v.value_or(fallback), lo, hi);
    };
    p.w = intParam("w", 1280, 320, 1920);
    p.h = intParam("h", 720, 180, 1080);
    // The lower bound keeps fps above zero for the capture's test source, which divides 1000 by
    // it: the range gives intervals from 500 down to 33 ms.
    p.fps = doubleParam("fps", 20.0, 2.0, 30.0);
    p.quality = doubleParam("q", 0.6, 0.3, 0.9);
    return p;
}

std::optional<qint32> parseInt32(const QString& text) {
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    if (i == text.size())
        return std::nullopt;
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c - u'0');
        // Ends the loop long before qint64 can overflow. 2147483648 itself gets through because
        // "-2147483648" is valid; without the minus, the range check below refuses it.
        if (value > qint64(1) << 31)
            return std::nullopt;
    }
    if (negative)
        value = -value;
    if (value < std::numeric_limits<qint32>::min() || value > std::numeric_limits<qint32>::max())
        return std::nullopt;
    return qint32(value);
}

std::optional<double> parseDouble(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    if (bytes.isEmpty() || isCSpace(bytes.front()))
        return std::nullopt;
    // uselocale() changes only the calling thread, and the previous locale is put back before
    // either return below.
    const locale_t previous = uselocale(cLocale());
    char* end = nullptr;
    // Takes exponents, "inf" and "nan" too; clampDouble() later brings them into range, so "1e999"
    // ends at the upper bound.
    const double v = std::strtod(bytes.constData(), &end);
    uselocale(previous);
    if (end != bytes.constData() + bytes.size())
        return std::nullopt; // something left over (or an embedded NUL)
    return v;
}

double clampDouble(double v, double lo, double hi) {
    // Comparisons with NaN are false, so max and min below would hand it through unchanged.
    if (std::isnan(v))
        return lo;
    return std::min(std::max(v, lo), hi);
}

QByteArray jsonReply(int status, const QByteArray& body) {
    QByteArray out;
    out.reserve(160 + body.size());
    out += "HTTP/1.1 ";
    out += QByteArray::number(status);
    out += " OK\r\nContent-Type: application/json\r\nContent-Length: ";
    out += QByteArray::number(body.size());
    out += "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
    out += body;
    return out;
}

// There is no Content-Length, so the stream lasts until the connection closes. The boundary must
// match the one partHead() writes after its two dashes.
QByteArray streamHeader() {
    return QByteArrayLiteral("HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=qxframe\r\n"
                             "Cache-Control: no-store\r\nConnection: close\r\n\r\n");
}

QByteArray partHead(qsizetype jpegBytes) {
    return QByteArrayLiteral("--qxframe\r\nContent-Type: image/jpeg\r\nContent-Length: ") +
           QByteArray::number(jpegBytes) + QByteArrayLiteral("\r\n\r\n");
}

// Ends the JPEG's bytes with a line break, so that the next part's boundary starts on a line of
// its own.
QByteArray partTail() { return QByteArrayLiteral("\r\n"); }

} // namespace qx::mv
