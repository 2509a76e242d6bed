#pragma once

#include <QString>
#include <QStringList>

namespace qx::TextLines {

// True for the characters that end a line in the helper's files and in tool output: line feed,
// vertical tab, form feed, carriage return, next line, line separator, paragraph separator.
bool isNewline(QChar c);

// Cuts text into lines at every newline character and drops the empty lines. A carriage return
// followed by a line feed is one break (the empty piece between them is dropped anyway).
QStringList split(const QString& text);

// Removes spaces and tabs (every Unicode space separator and the tab) from both ends.
QString trimSpacesAndTabs(const QString& text);

// Strict UTF-8 decoding: returns "" and sets *ok to false when the bytes are not valid UTF-8.
// Callers treat undecodable text as missing.
QString decodeUtf8(const QByteArray& bytes, bool* ok = nullptr);

// Lenient UTF-8 decoding for text from outside (the helper's log, an installer's output): every
// byte that is not part of a valid character reads as U+FFFD, so one stray byte never hides the
// text around it.
QString decodeUtf8Lenient(const QByteArray& bytes);

// How many bytes at the end of `bytes` are an unfinished UTF-8 sequence (a lead byte whose
// continuation bytes have not come yet): 0 to 3.
qsizetype unfinishedUtf8Tail(const QByteArray& bytes);

// How many bytes at the start of `bytes` are the rest of a character cut off before them
// (continuation bytes): 0 to 3.
qsizetype cutUtf8Head(const QByteArray& bytes);

} // namespace qx::TextLines
