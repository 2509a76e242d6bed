#include "helper/Paths.h"

#include "platform/HomeFolder.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFileInfo>

namespace qx::Paths {

namespace {
QString withoutTrailingSlash(QString p) {
    while (p.size() > 1 && p.endsWith(u'/'))
        p.chop(1);
    return p;
}

bool entryExists(const QString& path) {
    return QFileInfo::exists(path);
}

// `name` inside `dir`; only the root folder itself ends with a slash.
QString inside(const QString& dir, QStringView name) {
    QString path = dir;
    if (!path.endsWith(u'/')) path += u'/';
    path += name;
    return path;
}
} // namespace

QString home() {
    // Function-local static: initialised exactly once, also against concurrent first calls.
    static const QString h = [] {
        const QString dir = platform::userHomeFolder();
        return dir.isEmpty() ? QDir::rootPath() : withoutTrailingSlash(QDir::cleanPath(dir));
    }();
    return h;
}

QString helperDir() {
    QString dir = UserDefaults::stringValue(QStringLiteral("helperDir"));
    if (dir.isEmpty()) return inside(home(), u"tarvel-bridge");
    // Only "~" alone or "~/..." are expanded; "~name" is left as written.
    if (dir == u"~")
        dir = home();
    else if (dir.startsWith(QStringLiteral("~/")))
        dir = inside(home(), QStringView(dir).mid(2));
    if (QDir::isRelativePath(dir)) dir = QDir::current().absoluteFilePath(dir);
    return withoutTrailingSlash(dir);
}

QString startScript() {
    return inside(helperDir(), u"start.command");
}
QString envFile() {
    return inside(helperDir(), u".env");
}
QString logFile() {
    return inside(helperDir(), u"helper.log");
}
QString oldLogFile() {
    return inside(helperDir(), u"helper.old.log");
}
QString baseFile() {
    return inside(helperDir(), u".tarvel-base");
}

bool isInstalled() {
    const QString dir = helperDir();
    return entryExists(inside(dir, u"start.command")) && entryExists(inside(dir, u".env"));
}

} // namespace qx::Paths
