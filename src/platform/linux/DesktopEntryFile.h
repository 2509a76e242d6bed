#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// Reading and writing the desktop-entry files through which a Linux desktop starts the
// application: at login (the login item) and from its launcher (the launcher entry).
namespace qx::platform::DesktopEntryFile {

// The Exec value that runs `program` with no arguments: quoted as one argument and escaped, so no
// character of the path can split it or be read as a field code.
QString execValue(const QString& program);

// An entry's lines, and for each line of its main group ([Desktop Entry]) the key it sets (empty
// elsewhere), so that rewriting one key keeps everything else as the desktop or the user left it.
struct Entry {
    QStringList lines;
    QStringList keys;
    qsizetype indexOf(QLatin1String key) const { return keys.indexOf(key); }
    QString value(qsizetype i) const;
    QString text() const;
};

std::optional<Entry> read(const QString& path);

// Sets a key of the main group (adding it after the group's first line, or opening the file
// with it when there is no group). True when the entry changed.
bool setKey(Entry& entry, QLatin1String key, const QString& value);

// Writes a file atomically, making its folder. On failure *error gets a short description.
bool write(const QString& path, const QByteArray& bytes, QString* error = nullptr);

// Writes only when the file does not hold exactly these bytes already.
bool writeIfChanged(const QString& path, const QByteArray& bytes, QString* error = nullptr);

} // namespace qx::platform::DesktopEntryFile
