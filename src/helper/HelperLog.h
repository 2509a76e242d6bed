#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

// The helper log file: the helper's own output plus short lines from the application. Every
// line is appended in a single write to a descriptor opened in append mode, so lines from the
// helper and from the application interleave without overwriting each other.
namespace qx::HelperLog {

inline constexpr qint64 rotateLimit = 5'000'000; // bytes; larger logs are rotated before a spawn
inline constexpr qint64 tailBytes = 4096;        // how much of the end lastLine() reads

// "HH:mm:ss <text>\n" in the local time of `now`, UTF-8.
QByteArray supervisorLine(const QString& text, const QDateTime& now);

// "[<UTC time in ISO 8601, e.g. 2026-03-01T18:04:05Z>] [app] <text>\n", UTF-8: the update's lines.
QByteArray updateLine(const QString& text, const QDateTime& now);

// Appends the bytes to an existing file in one write; never creates the file. False when the
// file is missing or cannot be opened or written.
bool append(const QString& path, const QByteArray& bytes);

// Renames `logPath` to `oldPath` (replacing it) when the log is larger than rotateLimit.
void rotate(const QString& logPath, const QString& oldPath);

// The rotation for a log that a running helper writes to: when the log is larger than
// rotateLimit, copies it to `oldPath` (replacing it) and truncates it to nothing in place. The
// helper's descriptors stay open on the same file and, being in append mode, go on writing at its
// new end. Bytes the helper writes between the copy's last read and the truncation (microseconds)
// are lost. True when the log was rotated.
bool rotateInPlace(const QString& logPath, const QString& oldPath);

// The last line of the file with visible text, trimmed of spaces and tabs, read from at most
// the last tailBytes bytes; "" when the file is missing or empty. The tail is decoded leniently:
// a character cut at the window's start or unfinished at the file's end is left out, and other
// bytes that are not UTF-8 read as U+FFFD.
QString lastLine(const QString& path);

} // namespace qx::HelperLog
