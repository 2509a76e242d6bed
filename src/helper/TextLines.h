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

} // namespace qx::TextLines
