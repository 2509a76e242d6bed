// Feeds arbitrary bytes, as the one read of a connection, through the routing the multiview
// server runs, and checks what must always hold of the result: the stream's settings, and that a
// request naming another host is never answered.
#include "multiview/Json.h"
#include "multiview/Protocol.h"

#include <QByteArray>
#include <QVariantMap>

#include <algorithm>

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace {

using qx::mv::Route;

// The bytes as a Host value, as an accepted one must read: one of the loopback names, in any
// letter case, alone or with the port, between spaces and tabs.
bool plainlyLoopback(QByteArray value) {
    while (!value.isEmpty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove(0, 1);
    while (!value.isEmpty() && (value.back() == ' ' || value.back() == '\t'))
        value.chop(1);
    value = value.toLower();
    for (const char* name : {"127.0.0.1", "localhost", "[::1]"}) {
        if (value == name || value == QByteArray(name) + ":7712")
            return true;
    }
    return false;
}

// The request with a Host header of another site right after its request line, cut to one read.
QByteArray withForeignHost(const QByteArray& request, bool* cut) {
    qsizetype at = 0;
    while (request.mid(at).startsWith("\r\n"))
        at += 2;
    const qsizetype eol = request.indexOf("\r\n", at);
    QByteArray out = eol < 0 ? request + "\r\nHost: rebind.attacker.example\r\n"
                             : request.left(eol + 2) + "Host: rebind.attacker.example\r\n" + request.mid(eol + 2);
    *cut = out.size() > qx::mv::kMaxRequestBytes;
    out.truncate(qx::mv::kMaxRequestBytes);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > qx::mv::kMaxRequestBytes)
        size = qx::mv::kMaxRequestBytes; // the server never reads more
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const qx::mv::Routed r = qx::mv::route(bytes);

    if (qx::mv::isLoopbackHost(bytes, qx::mv::kPort) != plainlyLoopback(bytes))
        std::abort();
    // A refusal needs a Host header, or a read that may have missed one.
    if (r.route == Route::Forbidden && !bytes.toLower().contains("host") && bytes.size() < qx::mv::kMaxRequestBytes)
        std::abort();
    // Whatever the server would answer, it refuses once a foreign Host joins the headers.
    if (r.route != Route::Close && r.route != Route::Forbidden) {
        bool cut = false;
        const Route foreign = qx::mv::route(withForeignHost(bytes, &cut)).route;
        if (foreign != Route::Forbidden && !(cut && foreign == Route::Close))
            std::abort();
    }
    if (r.route == qx::mv::Route::Stream) {
        const qx::mv::StreamParams& p = r.params;
        if (p.device.isEmpty() || p.w < 320 || p.w > 1920 || p.h < 180 || p.h > 1080 || !(p.fps >= 2 && p.fps <= 30) ||
            !(p.quality >= 0.3 && p.quality <= 0.9))
            std::abort();
        // The device name travels on into the status object's JSON.
        bool ok = false;
        const QByteArray json = qx::mv::toCompactJson(QVariantMap{{QStringLiteral("device"), p.device}}, &ok);
        if (!ok || json.isEmpty())
            std::abort();
        const QByteArray head = qx::mv::jsonReply(200, json);
        if (!head.endsWith(json))
            std::abort();
    }
    return 0;
}
