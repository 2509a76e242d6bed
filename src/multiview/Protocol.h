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
    Forbidden,  // 403 "{}": addressed to a name other than this computer's loopback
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

inline constexpr quint16 kPort = 7712;
inline constexpr int kMaxRequestBytes = 8192;
inline constexpr const char* kBoundary = "qxframe";

// Parses a request target ("/path?query") the way a URL parser reads the path and query of an
// absolute http URL with a dummy host.
ParsedTarget parseTarget(const QString& target);

// Routes the bytes of the one read made on a connection of the server listening on `port`.
Routed route(QByteArrayView request, quint16 port = kPort);

// Whether a Host header's value names this computer's loopback: "127.0.0.1", "localhost" or
// "[::1]", in any letter case, alone or followed by ":" and the server's port; spaces and tabs
// around it are ignored.
bool isLoopbackHost(QByteArrayView value, quint16 port);

// Whether the one read of a request may be answered as addressed to this computer. A page of
// another site that has pointed its own name at 127.0.0.1 (DNS rebinding) reaches the server with
// that name in its Host header, and the browser would let the page read the answer. So every Host
// header of the header block (names matched without regard to case) must name the loopback, and a
// Host line that the read cut off, or that continues on a folded line, counts as foreign. A request
// without a Host header is answered, unless the read was full before its header block ended: the
// Host header may then lie in what was never read (a long request target pushes it there).
bool addressedHere(QByteArrayView request, quint16 port);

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
