#include "platform/gui/Workspace.h"

#include "platform/Process.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>


namespace qx::platform::Workspace {

namespace {
// The freedesktop file-manager interface, which Nautilus, Dolphin, Nemo, Thunar and others serve.
constexpr const char* fileManagerService = "org.freedesktop.FileManager1";
constexpr const char* fileManagerPath = "/org/freedesktop/FileManager1";
// A file manager that is not running is started by the bus first; give it that long.
constexpr int showItemsTimeoutMs = 10000;

// The desktop's opener (and the browser or editor it starts, which may run for hours) must hold
// none of our descriptors. QDesktopServices starts it through QProcess's detached start, which
// before Qt 6.6 hands on every descriptor that lacks close-on-exec: the web engine's sockets and
// its profile's files, once the dashboard has been shown. So xdg-open is spawned here; only where
// there is none does Qt look for another opener.
bool openWithDesktop(const QUrl& url) {
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty())
        return QDesktopServices::openUrl(url);
    SpawnOptions options;
    options.in = ChildFd::devNullRead();
    options.newSession = true;
    const qint32 pid = spawn(opener, {QStringLiteral("xdg-open"), url.toString(QUrl::FullyEncoded)}, options);
    if (pid <= 0)
        return false;
    reapAside(pid); // xdg-open may wait for the program it starts
    return true;
}

} // namespace

bool openUrl(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty())
        return false;
    return openWithDesktop(url);
}

bool openFile(const QString& path) { return openWithDesktop(QUrl::fromLocalFile(path)); }

bool openPrivacySettings(const QString&) {
    // Linux desktops keep no per-application list of screen-recording, local-network or file
    // permissions, so there is no pane to show. Handing the Mac's deep link to the desktop's
    // opener would be worse than nothing: xdg-open gives schemes it does not know to a web browser.
    return false;
}

bool openFolder(const QString& path) { return openWithDesktop(QUrl::fromLocalFile(path)); }

void revealItem(const QString& path) {
    const QString absolute = QFileInfo(path).absoluteFilePath();
    const QString folder = QFileInfo(absolute).absolutePath();
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(fileManagerService),
                                                       QString::fromLatin1(fileManagerPath),
                                                       QString::fromLatin1(fileManagerService),
                                                       QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(absolute).toString(QUrl::FullyEncoded)} << QString();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openFolder(folder);
        return;
    }
    // Asynchronous, so a file manager that takes its time to start never holds up the page.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, showItemsTimeoutMs));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, folder] {
        if (watcher->isError())
            openFolder(folder);
        watcher->deleteLater();
    });
}

} // namespace qx::platform::Workspace
