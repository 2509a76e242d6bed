// A copy of the updater as a relaunched application runs it: standard streams on /dev/null, and
// an installation that fails its first check. Started by SystemLogTest.
#include "update/Updater.h"

#include <QCoreApplication>
#include <QTimer>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    qx::Updater::Environment env;
    env.runningBundle = [] { return std::optional<QString>(); }; // no bundle: nothing it can write to
    qx::Updater::setEnvironment(env);
    int rc = 2;
    qx::Updater::install(QUrl(QStringLiteral("http://127.0.0.1:9/Quorvix.zip")), QStringLiteral("1.1"), [&rc](bool ok) {
        rc = ok ? 1 : 0;
        QCoreApplication::quit();
    });
    QTimer::singleShot(20000, &app, &QCoreApplication::quit);
    app.exec();
    return rc;
}
