#include "helper/HelperLog.h"

#include "helper/TextLines.h"

#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace qx::HelperLog {

QByteArray supervisorLine(const QString& text, const QDateTime& now) {
    return (now.toLocalTime().toString(QStringLiteral("HH:mm:ss")) + u' ' + text + u'\n').toUtf8();
}

QByteArray updateLine(const QString& text, const QDateTime& now) {
    return (u'[' + now.toUTC().toString(Qt::ISODate) + QStringLiteral("] [app] ") + text + u'\n').toUtf8();
}

bool append(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    // Unbuffered: the bytes go out in one write call, at the end of the file (O_APPEND).
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::ExistingOnly | QIODevice::Unbuffered))
        return false;
    return f.write(bytes) == bytes.size();
}

void rotate(const QString& logPath, const QString& oldPath) {
    const QFileInfo info(logPath);
    if (!info.exists() || info.size() <= rotateLimit) return;
    QFile::remove(oldPath);
    QFile::rename(logPath, oldPath);
}

bool rotateInPlace(const QString& logPath, const QString& oldPath) {
    const QFileInfo info(logPath);
    if (!info.exists() || info.size() <= rotateLimit) return false;
    QFile log(logPath);
    if (!log.open(QIODevice::ReadWrite | QIODevice::ExistingOnly | QIODevice::Unbuffered)) return false;
    const QString partial = oldPath + QStringLiteral(".part");
    QFile copy(partial);
    if (!copy.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    // Up to the end as it is when the copy gets there: the helper may be writing meanwhile.
    QByteArray chunk(1 << 16, Qt::Uninitialized);
    bool good = true;
    for (;;) {
        const qint64 n = log.read(chunk.data(), chunk.size());
        if (n < 0) good = false;
        if (n <= 0) break;
        if (copy.write(chunk.constData(), n) != n) {
            good = false;
            break;
        }
    }
    good = copy.flush() && good;
    copy.close();
    // The old generation is in place before anything is cut; a failed copy cuts nothing.
    if (!good || ::rename(QFile::encodeName(partial).constData(), QFile::encodeName(oldPath).constData()) != 0) {
        QFile::remove(partial);
        return false;
    }
    return log.resize(0);
}

QString lastLine(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QString();
    const qint64 end = f.size();
    if (end > tailBytes && !f.seek(end - tailBytes)) return QString();
    QByteArray bytes = f.read(tailBytes);
    // The window may begin inside a character (its start is the rest of a cut one) and end inside
    // one the helper is still writing; neither hides the line, and stray bytes read as U+FFFD.
    if (end > tailBytes) bytes.remove(0, TextLines::cutUtf8Head(bytes));
    bytes.chop(TextLines::unfinishedUtf8Tail(bytes));
    const QString text = TextLines::decodeUtf8Lenient(bytes);
    const QStringList lines = TextLines::split(text);
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const QString line = TextLines::trimSpacesAndTabs(*it);
        if (!line.isEmpty()) return line;
    }
    return QString();
}

} // namespace qx::HelperLog
