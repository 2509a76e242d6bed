// The entry point of Quorvix: builds the application delegate and runs the event loop. The
// application takes no arguments.
#include "LazyDashboardHost.h"
#include "platform/gui/Alerts.h"
#include "app/shell/AppDelegate.h"
#include "platform/OpenFileLimit.h"
#include "platform/QtPlatform.h"
#include "platform/TerminationSignals.h"
#include "platform/gui/ActivationPolicy.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <clocale>
#include <memory>

int main(int argc, char** argv) {
    // Every multiview viewer holds a descriptor, and a desktop session's small soft limit would
    // cap the viewers at a few hundred.
    qx::platform::raiseOpenFileLimit();

    // No Qt::AA_ShareOpenGLContexts here: it would set up OpenGL at start-up. The dashboard
    // module does that when it is loaded (see module/DashboardModule.cpp).
    // Where the window system is chosen: see platform/QtPlatform.h.
    const QByteArray platform = qx::platform::QtPlatform::apply();
    QApplication app(argc, argv);
    qx::platform::QtPlatform::forget(platform);
    // Qt took the user's locale for the C library as well; numbers this process writes for its
    // peers (JSON, logs, the service's texts) must keep the dot whatever the user's language.
    std::setlocale(LC_NUMERIC, "C");
    QCoreApplication::setOrganizationName(QStringLiteral("Quorvix"));
    QCoreApplication::setApplicationName(QStringLiteral("Quorvix"));
    // A menu-bar application keeps running with no window open.
    QApplication::setQuitOnLastWindowClosed(false);

    qx::MessageBoxAlerts alerts;
    std::unique_ptr<qx::AppDelegate> delegate;
    qx::LazyDashboardHost dashboard([&delegate] {
        if (delegate)
            delegate->quit();
    });

    qx::AppDelegate::Environment env;
    env.alerts = &alerts;
    env.dashboard = &dashboard;
    env.activate = [] {
        if (QWidget* w = QApplication::activeWindow())
            w->raise();
    };
    delegate = std::make_unique<qx::AppDelegate>(env);
    qx::platform::setActivationPolicy(qx::platform::ActivationPolicy::Accessory);

    // A session that ends sends SIGTERM/SIGHUP, a terminal SIGINT: quit in order, so the
    // helper's process group is stopped as on the quit command.
    qx::platform::TerminationSignals endSignals([&delegate](int) { delegate->terminate(); });

    QTimer::singleShot(0, delegate.get(), &qx::AppDelegate::applicationDidFinishLaunching);
    const int rc = QApplication::exec();
    delegate->applicationWillTerminate(); // already done by aboutToQuit; it runs once
    return rc;
}
