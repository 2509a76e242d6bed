#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>

namespace qx::test {

// The temporary folder that stands for the user's home in this test process. HOME and the XDG
// folders point into it, so nothing a test does reaches the real home folder or settings.
QString home();

// A fresh, empty folder inside home() for one test's files.
QString makeTempDir(const QString& prefix = QStringLiteral("t"));

// Writes bytes to a file, making its folder first; a failure to open fails the test.
void writeFile(const QString& path, const QByteArray& bytes);

// A file's bytes, or empty when it cannot be read.
QByteArray readFile(const QString& path);

// Folders of the source and build trees (from the test's environment).
QString sourceDir();
QString binaryDir();

// Runs the Qt event loop until pred() holds or the timeout passes; returns pred().
bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout);

// Runs the Qt event loop for the given time.
void spin(std::chrono::milliseconds duration);

} // namespace qx::test
