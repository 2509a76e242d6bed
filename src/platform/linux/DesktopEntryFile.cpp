/*
 * Reads a desktop-entry file into two parallel lists, changes single keys in place and writes the
 * result back as a whole. A caller takes the Entry from read, passes it to setKey, then hands the
 * bytes of text() to write. An index found in keys is used on lines, so both lists must stay
 * equally long.
 */
#include "platform/linux/DesktopEntryFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace qx::platform::DesktopEntryFile {

// Inside the quotes ", `, $ and \ are escaped with a backslash; then the value is escaped as a
// desktop-entry string (\ becomes \\) and "%" doubled so it is no field code.
QString execValue(const QString& program) {
    QString arg;
    for (const QChar c : program) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            arg += QLatin1Char('\\');
        arg += c;
    }
    QString value = QLatin1Char('"') + arg + QLatin1Char('"');
    // Must follow the quoting step, whose backslashes need doubling too: a$b is \$ inside the
    // quotes and \\$ in the file, and one backslash in the path ends up as four.
    value.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    value.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return value;
}

QString Entry::value(qsizetype i) const { return lines[i].mid(lines[i].indexOf(QLatin1Char('=')) + 1).trimmed(); }

QString Entry::text() const { return lines.join(QLatin1Char('\n')) + QLatin1Char('\n'); }

std::optional<Entry> read(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return std::nullopt;
    Entry e;
    e.lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    // The final newline leaves an empty last piece; text() adds that newline again, so keeping the
    // piece would grow the file on each rewrite.
    if (!e.lines.isEmpty() && e.lines.last().isEmpty())
        e.lines.removeLast();
    bool inMainGroup = false;
    for (const QString& raw : e.lines) {
        const QString line = raw.trimmed();
        QString key;
        if (line.startsWith(QLatin1Char('['))) {
            inMainGroup = line == QLatin1String("[Desktop Entry]");
        } else if (inMainGroup) {
            const qsizetype eq = line.indexOf(QLatin1Char('='));
            if (eq > 0)
                key = line.left(eq).trimmed();
        }
        // Appended for every line, even with an empty key, to keep the lists in step.
        e.keys << key;
    }
    return e;
}

bool setKey(Entry& e, QLatin1String key, const QString& value) {
    const QString line = key + QLatin1Char('=') + value;
    const qsizetype at = e.indexOf(key);
    if (at >= 0 && e.lines[at].trimmed() == line)
        return false;
    if (at >= 0) {
        e.lines[at] = line;
    } else {
        const qsizetype group = e.lines.indexOf(QStringLiteral("[Desktop Entry]"));
        // Without the group, indexOf gives -1, so the insertion lands at 0.
        e.lines.insert(group + 1, line); // no group at all: the key opens the file
        e.keys.insert(group + 1, QString(key));
    }
    return true;
}

bool write(const QString& path, const QByteArray& bytes, QString* error) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile f(path);
    // QSaveFile replaces the target only in commit, so a failed write leaves the old file intact.
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit()) {
        if (error)
            *error = f.errorString();
        return false;
    }
    return true;
}

bool writeIfChanged(const QString& path, const QByteArray& bytes, QString* error) {
    QFile existing(path);
    if (existing.open(QIODevice::ReadOnly) && existing.readAll() == bytes)
        return true;
    existing.close();
    return write(path, bytes, error);
}

} // namespace qx::platform::DesktopEntryFile
