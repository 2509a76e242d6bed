// The helper's .env and .tarvel-base readers and the tool-output parser on arbitrary bytes.
// Besides memory errors, checks the rules the rest of the application relies on.
#include "helper/HelperConfig.h"
#include "helper/TakeOver.h"
#include "helper/TextLines.h"

#include <QByteArray>
#include <QString>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    bool ok = false;
    const QString text = qx::TextLines::decodeUtf8(bytes, &ok);
    if (!ok && !text.isEmpty()) std::abort();

    qx::HelperConfig config;
    config.applyEnv(text);
    if (config.role.isEmpty()) std::abort(); // an empty ROLE always falls back to "media"
    if (config.base != qx::HelperConfig{}.base && !config.base.startsWith(QStringLiteral("http")))
        std::abort();
    config.applyBaseFile(text);

    for (const QString& line : qx::TextLines::split(text)) {
        if (line.isEmpty()) std::abort();
        for (QChar c : line)
            if (qx::TextLines::isNewline(c)) std::abort();
    }
    qx::TakeOver::parsePidLines(text);
    return 0;
}
