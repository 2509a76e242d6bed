#include "helper/Paths.h"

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
} // namespace

QString home() {
    // Function-local static: initialised exactly once, also against concurrent first calls.
    static const QString h = withoutTrailingSlash(QDir::homePath());
    return h;
}

QString helperDir() {
    QString dir = UserDefaults::stringValue(QStringLiteral("helperDir"));
    if (dir.isEmpty()) return home() + QStringLiteral("/tarvel-bridge");
    // Only "~" alone or "~/..." are expanded; "~name" is left as written.
    if (dir == u"~")
        dir = home();
    else if (dir.startsWith(QStringLiteral("~/")))
        dir = home() + dir.mid(1);
    if (QDir::isRelativePath(dir)) dir = QDir::current().absoluteFilePath(dir);
    return withoutTrailingSlash(dir);
}

QString startScript() {
    return helperDir() + QStringLiteral("/start.command");
}
QString envFile() {
    return helperDir() + QStringLiteral("/.env");
}
QString logFile() {
    return helperDir() + QStringLiteral("/helper.log");
}
QString oldLogFile() {
    return helperDir() + QStringLiteral("/helper.old.log");
}
QString baseFile() {
    return helperDir() + QStringLiteral("/.tarvel-base");
}

bool isInstalled() {
    const QString dir = helperDir();
    return entryExists(dir + QStringLiteral("/start.command")) && entryExists(dir + QStringLiteral("/.env"));
}

} // namespace qx::Paths
