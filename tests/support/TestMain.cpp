// Shared test entry point. Every test process gets a temporary home folder (HOME and the XDG
// folders), removed at exit, and the Qt application object the tests need.
#include "OwnDisplay.h"
#include "TestEnv.h"

#include <gmock/gmock.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#ifdef QX_TEST_GUI
#include <QApplication>
#endif

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <memory>

namespace qx::test {
void setHome(const QString& path);
}

int main(int argc, char** argv) {
    QTemporaryDir tmp(QDir::tempPath() + QStringLiteral("/qx-test-home-XXXXXX"));
    if (!tmp.isValid())
        return 2;
    const QByteArray home = QDir(tmp.path()).canonicalPath().toUtf8();
    qputenv("HOME", home);
    qputenv("XDG_CONFIG_HOME", home + "/.config");
    qputenv("XDG_DATA_HOME", home + "/.local/share");
    qputenv("XDG_CACHE_HOME", home + "/.cache");
    qputenv("XDG_STATE_HOME", home + "/.local/state");
    for (const char* sub : {"/.config", "/.local/share", "/.cache", "/.local/state"})
        QDir().mkpath(QString::fromUtf8(home + sub));
    qx::test::setHome(QString::fromUtf8(home));

#ifdef QX_TEST_GUI
    // Listing the tests (ctest's discovery) needs no display.
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        listing = listing || std::string_view(argv[i]) == "--gtest_list_tests";
    std::unique_ptr<qx::test::OwnDisplay> ownDisplay;
    if (const QByteArray own = qx::test::ownDisplayArguments(); !own.isEmpty() && !listing) {
        ownDisplay = std::make_unique<qx::test::OwnDisplay>(own);
        if (ownDisplay->display().isEmpty()) {
            fprintf(stderr, "could not start a private X server (Xvfb %s)\n", own.constData());
            return 2;
        }
        qputenv("DISPLAY", ownDisplay->display().toUtf8());
        qunsetenv("XAUTHORITY");
        qunsetenv("WAYLAND_DISPLAY");
    }
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
#ifdef QX_TEST_WEBENGINE
    if (geteuid() == 0) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --no-sandbox");
    }
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // Tests run under Xvfb, which has no GPU: Qt Quick's software backend lets pages draw at 60
    // frames a second, where Mesa's software OpenGL manages about 17.
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
#endif

    ::testing::InitGoogleMock(&argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quorvix"));
    QCoreApplication::setApplicationName(QStringLiteral("Quorvix"));
#ifdef QX_TEST_GUI
    auto app = std::make_unique<QApplication>(argc, argv);
#else
    auto app = std::make_unique<QCoreApplication>(argc, argv);
#endif
    const int rc = RUN_ALL_TESTS();
    app.reset();
#ifdef QX_TEST_GUI
    ownDisplay.reset(); // after the application has closed its connection
#endif
    return rc;
}
