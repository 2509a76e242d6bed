/*
 * Holds the test process's home folder and the file and event loop helpers built around it. The
 * test main calls setHome() before the tests run, and makeTempDir() then creates its folders
 * inside that home.
 */
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

namespace qx::test {

namespace {
QString& homeSlot() {
    static QString path;
    return path;
}
} // namespace

void setHome(const QString& path) { homeSlot() = path; }

QString home() { return homeSlot(); }

QString makeTempDir(const QString& prefix) {
    QTemporaryDir dir(home() + QLatin1Char('/') + prefix + QStringLiteral("-XXXXXX"));
    // The QTemporaryDir object ends with this call, and would otherwise take the folder with it.
    dir.setAutoRemove(false);
    return dir.path();
}

// QX_SOURCE_DIR / QX_BINARY_DIR in the environment win over the folders of the build.
void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    // A missing file and an empty one look the same to the caller.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString sourceDir() { return qEnvironmentVariable("QX_SOURCE_DIR", QStringLiteral(QX_SOURCE_DIR_DEFAULT)); }
QString binaryDir() { return qEnvironmentVariable("QX_BINARY_DIR", QStringLiteral(QX_BINARY_DIR_DEFAULT)); }

bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    QDeadlineTimer deadline(timeout);
    while (!pred()) {
        // Asks once more, since the condition may have come true during the last wait.
        if (deadline.hasExpired())
            return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // A short sleep keeps the loop from using a whole processor while no events arrive.
        QThread::msleep(2);
    }
    return true;
}

void spin(std::chrono::milliseconds duration) {
    QDeadlineTimer deadline(duration);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
}

} // namespace qx::test
