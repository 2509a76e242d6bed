#include "platform/LoginItem.h"

#include "platform/AppBundle.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include "qx/BuildConfig.h"

namespace qx::platform::LoginItem {

// The Exec key of a desktop entry: the program quoted as one argument (inside the quotes ", `, $
// and \ are escaped with a backslash), then the value escaped as a desktop-entry string (\ becomes
// \\) and "%" doubled so it is no field code.
QString desktopExecValue(const QString& program) {
    QString arg;
    for (const QChar c : program) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            arg += QLatin1Char('\\');
        arg += c;
    }
    QString value = QLatin1Char('"') + arg + QLatin1Char('"');
    value.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    value.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return value;
}

namespace {

QString program() {
    if (const auto bundle = AppBundle::runningBundle())
        return AppBundle::executableIn(*bundle);
    return QCoreApplication::applicationFilePath();
}

} // namespace

QString entryPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart/") +
           QString::fromUtf8(qx::build::bundleId) + QStringLiteral(".desktop");
}

Status status() {
    QFile f(entryPath());
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return Status::NotRegistered;
    // An entry switched off by the desktop's session settings stays on disk with Hidden=true.
    bool inMainGroup = false;
    while (!f.atEnd()) {
        const QString line = QString::fromUtf8(f.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inMainGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inMainGroup)
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq > 0 && line.left(eq).trimmed() == QLatin1String("Hidden") &&
            line.mid(eq + 1).trimmed() == QLatin1String("true"))
            return Status::NotRegistered;
    }
    return Status::Enabled;
}

bool registerApp(QString* error) {
    const QString path = entryPath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) {
        if (error)
            *error = f.errorString();
        return false;
    }
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=Quorvix\n"
                                        "Comment=Runs the Quorvix helper from the menu bar\n"
                                        "Exec=%1\n"
                                        "Terminal=false\n"
                                        "X-GNOME-Autostart-enabled=true\n")
                             .arg(desktopExecValue(program()));
    f.write(text.toUtf8());
    if (!f.commit()) {
        if (error)
            *error = f.errorString();
        return false;
    }
    return true;
}

bool unregisterApp(QString* error) {
    QFile f(entryPath());
    if (!f.exists() || f.remove())
        return true;
    if (error)
        *error = f.errorString();
    return false;
}

} // namespace qx::platform::LoginItem
