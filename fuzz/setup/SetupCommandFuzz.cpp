// Pasted text of any kind: whatever parse accepts must rebuild into a command line in which
// nothing can leave the single-quoted URL, and the output cleaners must take any bytes.
#include "setup/SetupCommand.h"

#include <QRegularExpression>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString text = QString::fromUtf8(bytes);

    if (const qx::ParseResult target = qx::SetupCommand::parse(text)) {
        static const QRegularExpression base(QStringLiteral(R"(^https?://[A-Za-z0-9.-]+(:[0-9]{1,5})?$)"));
        check(base.match(target->base).hasMatch());
        // 20 to 40 characters, not UTF-16 units: a letter beyond the first plane counts once.
        const qsizetype characters = target->code.toUcs4().size();
        check(characters >= 20 && characters <= 40);
        for (const QChar c : target->code)
            check(!c.isSpace() && QStringLiteral("'\"`$;\\|&<>(){}[]*?!#~=%^,:/\n\r").indexOf(c) < 0);
        const QString line = qx::SetupCommand::commandLine(*target);
        check(line.count(QLatin1Char('\'')) == 2);
        check(line.startsWith(QStringLiteral("set -o pipefail; curl -fsSL '") + target->base));
        check(line.endsWith(QStringLiteral("?app=1' | zsh")));
    }

    const QString clean = qx::SetupCommand::stripColourCodes(text);
    check(clean.size() <= text.size());

    qx::Utf8ChunkDecoder decoder;
    const qsizetype half = bytes.size() / 2;
    decoder.push(bytes.left(half));
    decoder.push(bytes.mid(half));
    return 0;
}
