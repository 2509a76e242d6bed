#include "helper/HelperLog.h"

#include "helper/TextLines.h"

#include <QFile>
#include <QFileInfo>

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

QString lastLine(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QString();
    const qint64 end = f.size();
    if (end > tailBytes && !f.seek(end - tailBytes)) return QString();
    const QString text = TextLines::decodeUtf8(f.read(tailBytes));
    const QStringList lines = TextLines::split(text);
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const QString line = TextLines::trimSpacesAndTabs(*it);
        if (!line.isEmpty()) return line;
    }
    return QString();
}

} // namespace qx::HelperLog
