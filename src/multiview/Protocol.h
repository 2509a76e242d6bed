#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QMap>
#include <QString>

#include <optional>

namespace qx::mv {

// The wire protocol of the loopback multiview port, as plain functions so that tests and the
// fuzzer drive exactly what the server runs.

// Clamped settings of one Motion-JPEG stream.
struct StreamParams {
    QString device;
    qint32 w = 1280;
    qint32 h = 720;
    double fps = 20.0;
    double quality = 0.6;
};

// What the server does with the bytes of a connection's single read.
enum class Route {
    Close,      // no reply at all: not UTF-8, or no non-empty line
    BadRequest, // 400 "{}"
    NotFound,   // 404 "{}"
    Status,     // 200 status object
    Devices,    // 200 device list and driver version
    NoDevice,   // 400 {"error":"device"}
    Stream,     // the Motion-JPEG stream with `params`
};

struct Routed {
    Route route = Route::Close;
    StreamParams params; // meaningful for Route::Stream
};

struct ParsedTarget {
    bool ok = false;
    QString path;                // percent-decoded
    QMap<QString, QString> query; // percent-decoded, '+' kept, first occurrence wins
};

inline constexpr int kMaxRequestBytes = 8192;
inline constexpr const char* kBoundary = "qxframe";

// Parses a request target ("/path?query") the way a URL parser reads the path and query of an
// absolute http URL with a dummy host.
ParsedTarget parseTarget(const QString& target);

// Routes the bytes of the one read made on a connection.
Routed route(QByteArrayView request);

// Stream settings from a query; nullopt when there is no non-empty "device".
std::optional<StreamParams> streamParams(const QMap<QString, QString>& query);

// Optional '+'/'-' and decimal digits only, within the signed 32-bit range.
std::optional<qint32> parseInt32(const QString& text);
// The C library's text-to-double conversion in the C locale, consuming the whole text; no leading
// white space.
std::optional<double> parseDouble(const QString& text);
// NaN goes to the lower bound; otherwise the usual clamp.
double clampDouble(double v, double lo, double hi);

// A complete JSON reply: head and body.
QByteArray jsonReply(int status, const QByteArray& body);
// The stream's header, sent once.
QByteArray streamHeader();
// The head of one stream part for a JPEG of the given size; the part is head, JPEG, partTail().
QByteArray partHead(qsizetype jpegBytes);
QByteArray partTail();

} // namespace qx::mv
