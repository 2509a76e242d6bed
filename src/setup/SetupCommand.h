#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace qx {

// What a pasted setup command boils down to: the service's origin and the one-time setup code.
// Both hold only characters that are inert inside a single-quoted shell word.
struct SetupTarget {
    QString base; // scheme "://" host [":" port], no trailing slash
    QString code; // 20 to 40 word characters or "-"
    bool operator==(const SetupTarget&) const = default;
};

using ParseResult = std::optional<SetupTarget>;

// The parsing of pasted setup commands and the building of the installer command line. Nothing
// from the pasted text but the validated base and code ever reaches the command line.
namespace SetupCommand {

// The hosts a setup command may name (build settings): the service's domain, the same behind
// "www." and the service's older address. "localhost" and "127.0.0.1" are accepted besides.
QStringList allowedHosts();

// Finds a setup command (or a bare code) in pasted text. A bare code goes with defaultBase.
ParseResult parse(const QString& text, const QStringList& allowedHosts, const QString& defaultBase);
// The same with the build's allowed hosts and default service base.
ParseResult parse(const QString& text);

// base + "/api/bridge/install/" + code + "?app=1"
QString installerUrl(const SetupTarget& target);
// The shell command that fetches the installer and runs it; rebuilt from the target alone.
QString commandLine(const SetupTarget& target);
// The program and its exact arguments.
QString program();
QStringList arguments(const SetupTarget& target);

// Removes terminal colour sequences: ESC "[" (digits and ";")* "m".
QString stripColourCodes(const QString& text);

} // namespace SetupCommand

// Turns the installer's output, read in arbitrary chunks, into text. A UTF-8 sequence split
// across two reads is held back until its end arrives, so a character is never lost at a chunk
// border; bytes that are not UTF-8 show as U+FFFD and the rest of their read is kept. A colour
// sequence cut at the end of a chunk is held back too, so that it reaches the log whole and is
// removed there.
class Utf8ChunkDecoder {
public:
    QString push(const QByteArray& chunk);
    // The end of the stream: the text still held back (the start of a colour sequence that never
    // ended); a UTF-8 sequence that never ended shows as U+FFFD.
    QString finish() {
        const QString rest = pendingText_ + (pending_.isEmpty() ? QString() : QString(QChar::ReplacementCharacter));
        reset();
        return rest;
    }
    void reset() {
        pending_.clear();
        pendingText_.clear();
    }

private:
    QByteArray pending_;
    QString pendingText_;
};

} // namespace qx
