#include "platform/AppBundle.h"

#include "platform/HomeFolder.h"
#include "platform/Process.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QXmlStreamReader>

#include <unistd.h>

#include "qx/BuildConfig.h"

namespace qx::platform::AppBundle {

namespace {
QString quoted(const QString& path) { return QStringLiteral("“%1”").arg(QFileInfo(path).fileName()); }
} // namespace

std::optional<QString> bundleOf(const QString& executablePath) {
    // By name only: the path need not exist (it is also asked about other copies).
    const QFileInfo exe(executablePath);
    const QFileInfo macos(exe.absolutePath());
    if (macos.fileName() != QLatin1String("MacOS"))
        return std::nullopt;
    const QFileInfo contents(macos.absolutePath());
    if (contents.fileName() != QLatin1String("Contents"))
        return std::nullopt;
    const QFileInfo bundle(contents.absolutePath());
    if (!bundle.fileName().endsWith(QLatin1String(".app")))
        return std::nullopt;
    return bundle.absoluteFilePath();
}

std::optional<QString> runningBundle() { return bundleOf(QCoreApplication::applicationFilePath()); }

QString executableIn(const QString& bundlePath) { return bundlePath + QStringLiteral("/Contents/MacOS/quorvix"); }

QString applicationsFolder() { return userHomeFolder() + QStringLiteral("/Applications"); }

QString applicationsDestination() { return applicationsFolder() + QStringLiteral("/Quorvix.app"); }

QString systemApplicationsFolder() { return QString::fromUtf8(qx::build::packageFolder); }

bool isPackageManaged(const QString& bundlePath) {
    const QString folder = systemApplicationsFolder();
    return !folder.isEmpty() && bundlePath.startsWith(folder + QLatin1Char('/'));
}

bool isInApplicationsFolder(const QString& bundlePath) {
    if (isPackageManaged(bundlePath))
        return true;
    // The running executable's path has its symbolic links resolved; the home folder may not.
    const QString folder = applicationsFolder();
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    for (const QString& prefix : {folder, canonical}) {
        if (!prefix.isEmpty() && bundlePath.startsWith(prefix + QLatin1Char('/')))
            return true;
    }
    return false;
}

std::optional<QString> shortVersion(const QString& bundlePath) {
    return infoString(bundlePath, QStringLiteral("CFBundleShortVersionString"));
}

std::optional<QString> infoString(const QString& bundlePath, const QString& key) {
    QFile f(bundlePath + QStringLiteral("/Contents/Info.plist"));
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    // A flat reading of the top dictionary is enough: the key we want is a direct child.
    QXmlStreamReader xml(&f);
    int depth = 0;
    bool nextIsValue = false;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            const auto name = xml.name();
            if (depth == 3 && name == QLatin1String("key")) {
                nextIsValue = xml.readElementText() == key;
                --depth;
            } else if (depth == 3 && nextIsValue) {
                if (name != QLatin1String("string"))
                    return std::nullopt;
                return xml.readElementText();
            }
        } else if (token == QXmlStreamReader::EndElement) {
            --depth;
        }
    }
    return std::nullopt;
}

bool moveToTrash(const QString& path, QString* error) {
    if (QFile::moveToTrash(path))
        return true;
    if (error)
        *error = QStringLiteral("%1 couldn't be moved to the Trash.").arg(quoted(path));
    return false;
}

bool copyBundle(const QString& from, const QString& to, QString* error) {
    // Only a destination this copy made is removed on failure: anything that stood there before
    // belongs to someone else.
    bool created = false;
    auto fail = [&](const QString& what) {
        if (created)
            QDir(to).removeRecursively();
        if (error)
            *error = what;
        return false;
    };
    const QString couldNot = QStringLiteral("%1 couldn't be copied to %2.").arg(quoted(from), quoted(QFileInfo(to).absolutePath()));
    if (!QFileInfo(from).isDir())
        return fail(couldNot + QStringLiteral(" The original doesn't exist."));
    const QFileInfo dest(to);
    if (dest.exists() || dest.isSymLink())
        return fail(couldNot + QStringLiteral(" An item with the same name already exists."));
    if (!QDir().mkpath(dest.absolutePath()) || !QDir().mkdir(to))
        return fail(couldNot + QStringLiteral(" You don't have permission to write there."));
    created = true;
    QFile::setPermissions(to, QFileInfo(from).permissions());

    QDirIterator it(from, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString src = it.next();
        const QFileInfo info = it.fileInfo();
        const QString dst = to + src.mid(from.size());
        if (info.isSymLink()) {
            // Kept as written (often relative inside a bundle), not resolved.
            char target[4096];
            const ssize_t n = ::readlink(QFile::encodeName(src).constData(), target, sizeof target);
            if (n < 0 || n == ssize_t(sizeof target) || ::symlink(QByteArray(target, int(n)).constData(),
                                                                  QFile::encodeName(dst).constData()) != 0)
                return fail(couldNot);
        } else if (info.isDir()) {
            if (!QDir().mkdir(dst))
                return fail(couldNot);
            QFile::setPermissions(dst, info.permissions());
        } else if (!QFile::copy(src, dst)) {
            return fail(couldNot);
        }
    }
    return true;
}

namespace {
constexpr char kReopenedMark[] = "QX_REOPENED";
} // namespace

bool reopenLater(const QString& bundlePath) {
    // The path travels as the shell's positional argument, never as part of the command text, so
    // no character in it can change what the shell runs. Spawned rather than started detached
    // through QProcess, which (before Qt 6.6) hands the new copy every descriptor that lacks
    // close-on-exec, and it would hold them for as long as it runs: the web engine's sockets
    // and files, once the dashboard was opened while the move was being offered.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kReopenedMark), QStringLiteral("1"));
    SpawnOptions options;
    options.newSession = true; // outlives this copy and whatever session or terminal it had
    options.environment = env.toStringList();
    return spawn(QStringLiteral("/bin/sh"),
                 {QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("sleep 1; exec \"$1\""), QStringLiteral("sh"),
                  executableIn(bundlePath)},
                 options) > 0;
}

bool startedByReopen() {
    const bool reopened = qEnvironmentVariable(kReopenedMark) == QLatin1String("1");
    qunsetenv(kReopenedMark);
    return reopened;
}

QString shellCommandToOpen(const QString& bundleWord) {
    // setsid -f: forks when needed so that the application always leads a new session, whatever
    // the script's own place.
    return QStringLiteral("setsid -f %1/Contents/MacOS/quorvix </dev/null >/dev/null 2>&1").arg(bundleWord);
}

} // namespace qx::platform::AppBundle
