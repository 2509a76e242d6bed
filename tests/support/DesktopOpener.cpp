/*
 * Puts a folder with its own xdg-open script at the front of PATH; the script appends its first
 * argument to a log, which the other methods read back.
 */
#include "DesktopOpener.h"

#include "TestEnv.h"

#include <QFile>

namespace qx::test {

DesktopOpener::DesktopOpener() : path_(qgetenv("PATH")) {
    const QString bin = makeTempDir(QStringLiteral("opener"));
    log_ = bin + QStringLiteral("/opened.log");
    writeFile(bin + QStringLiteral("/xdg-open"), "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log_.toUtf8() + "'\n");
    QFile(bin + QStringLiteral("/xdg-open")).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The old PATH stays behind the new folder so that other programs are still found.
    qputenv("PATH", bin.toUtf8() + ':' + path_);
}

DesktopOpener::~DesktopOpener() { qputenv("PATH", path_); }

QStringList DesktopOpener::opened() const {
    return QString::fromUtf8(readFile(log_)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

bool DesktopOpener::waitFor(int count, std::chrono::milliseconds timeout) const {
    return waitUntil([&] { return opened().size() >= count; }, timeout);
}

} // namespace qx::test
