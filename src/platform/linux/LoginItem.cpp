/*
 * Starts the program at login through a .desktop entry in the user's autostart folder. The file on
 * disk is the only state kept here: status, followProgram, registerApp and unregisterApp each work
 * out its path through entryPath, then read, write or delete it. registerApp writes a whole new
 * entry, while followProgram changes just the Exec key of one that is present and enabled.
 */
#include "platform/LoginItem.h"

#include "platform/AppBundle.h"
#include "platform/linux/DesktopEntryFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QStandardPaths>

#include <optional>

#include "qx/BuildConfig.h"

namespace qx::platform::LoginItem {

QString desktopExecValue(const QString& program) { return DesktopEntryFile::execValue(program); }

namespace {

QString program() {
    if (const auto bundle = AppBundle::runningBundle())
        return AppBundle::executableIn(*bundle);
    return QCoreApplication::applicationFilePath();
}

bool enabled(const DesktopEntryFile::Entry& e) {
    // An entry switched off by the desktop's session settings stays on disk with Hidden=true.
    const qsizetype hidden = e.indexOf(QLatin1String("Hidden"));
    // A missing Hidden key counts as enabled; only the exact text "true" switches the entry off.
    return hidden < 0 || e.value(hidden) != QLatin1String("true");
}

} // namespace

QString entryPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart/") +
           QString::fromUtf8(qx::build::bundleId) + QStringLiteral(".desktop");
}

Status status() {
    const std::optional<DesktopEntryFile::Entry> e = DesktopEntryFile::read(entryPath());
    return e && enabled(*e) ? Status::Enabled : Status::NotRegistered;
}

bool followProgram(const QString& program, QString* error) {
    std::optional<DesktopEntryFile::Entry> e = DesktopEntryFile::read(entryPath());
    // An absent or switched-off entry is left as it is and counts as success, so following a moved
    // program never turns the login item back on.
    if (!e || !enabled(*e))
        return true;
    if (!DesktopEntryFile::setKey(*e, QLatin1String("Exec"), desktopExecValue(program)))
        return true;
    return DesktopEntryFile::write(entryPath(), e->text().toUtf8(), error);
}

bool registerApp(QString* error) {
    // The text has no Hidden key, so status reads the new entry as enabled.
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=Quorvix\n"
                                        "Comment=Runs the Quorvix helper from the menu bar\n"
                                        "Exec=%1\n"
                                        "Terminal=false\n"
                                        "X-GNOME-Autostart-enabled=true\n")
                             .arg(desktopExecValue(program()));
    return DesktopEntryFile::write(entryPath(), text.toUtf8(), error);
}

bool unregisterApp(QString* error) {
    QFile f(entryPath());
    // A file that is already gone counts as success.
    if (!f.exists() || f.remove())
        return true;
    if (error)
        *error = f.errorString();
    return false;
}

} // namespace qx::platform::LoginItem
