// Feeds arbitrary bytes, as the one read of a connection, through the routing the multiview
// server runs, and checks what must always hold of the result.
#include "multiview/Json.h"
#include "multiview/Protocol.h"

#include <QByteArray>
#include <QVariantMap>

#include <cmath>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > qx::mv::kMaxRequestBytes)
        size = qx::mv::kMaxRequestBytes; // the server never reads more
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const qx::mv::Routed r = qx::mv::route(bytes);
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
