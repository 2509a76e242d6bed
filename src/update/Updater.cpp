#include "update/Updater.h"

#include "helper/HelperLog.h"
#include "helper/Paths.h"
#include "platform/AppBundle.h"
#include "platform/Process.h"
#include "platform/SystemLog.h"
#include "platform/UserDefaults.h"
#include "update/BundleSignature.h"
#include "update/SwapScript.h"
#include "update/UpdateCheck.h"
#include "update/UpdateTexts.h"
#include "update/UpdateSession.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <atomic>
#include <memory>

#include "qx/BuildConfig.h"

namespace qx::Updater {

namespace {

const QString kUpdateError = QStringLiteral("updateError");

std::atomic<bool> busy{false};
// Set when the application starts quitting; cleared when an installation starts.
std::atomic<bool> cancelled{false};

QMutex envMutex;
Environment& storedEnvironment() {
    static Environment env;
    return env;
}

// The environment with every unset part filled in; copied once per attempt, so the update
// thread never reads the shared one.
Environment currentEnvironment() {
    QMutexLocker lock(&envMutex);
    Environment env = storedEnvironment();
    if (!env.runningBundle)
        env.runningBundle = platform::AppBundle::runningBundle;
    if (!env.processId)
        env.processId = [] { return qint64(platform::currentPid()); };
    if (!env.approvedKeys)
        env.approvedKeys = BundleSignature::splitKeys(QString::fromUtf8(build::updateApprovedKeys));
    if (env.temporaryFolder.isEmpty())
        env.temporaryFolder = QDir::tempPath();
    return env;
}

QString folderOf(const QString& path) { return QFileInfo(path).absolutePath(); }

bool writable(const QString& path) { return QFileInfo(path).isWritable(); }

// One attempt, from the download on. Lives on the update thread.
struct Attempt {
    Environment env;
    QUrl from;
    QString version; // as the manifest announced it, for the log lines
    std::function<void(bool)> done;
    QString bundle;
    std::unique_ptr<QTemporaryFile> download;
    QString writeError;
    QString work; // the unpacked download, once it has a folder

    // A refused download is never used again, and a crew's computer may be offered the same
    // broken update every hour for weeks: its unpacked copy (the size of the application) goes.
    // Links inside are removed, never followed.
    void discardWork() {
        if (!work.isEmpty())
            QDir(work).removeRecursively();
        work.clear();
    }

    void finish(bool ok) {
        UpdateSession::deliver(QCoreApplication::instance(), [done = done, ok] { done(ok); });
    }

    // The application is quitting: the attempt ends here without a word.
    bool stopped() {
        if (!cancelled.load())
            return false;
        discardWork();
        busy = false;
        return true;
    }

    void fail(const QString& reason) {
        discardWork();
        busy = false;
        setLastError(reason);
        log(QString(updateTexts().skipped).arg(version, reason));
        finish(false);
    }

    void downloaded(QNetworkReply* reply);
    void check(const QString& archiveFrom);
};

void Attempt::downloaded(QNetworkReply* reply) {
    // An answer from the server is judged by its status (a 404 is "HTTP 404", as the server said);
    // only a transfer that broke off, or never reached a server, is described by its error.
    const QVariant statusAttr = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int status = statusAttr.isValid() ? statusAttr.toInt() : 0;
    const bool error = reply->error() != QNetworkReply::NoError;
    if (error && (status == 0 || status == 200)) {
        // Nothing of ours aborts without saying why first, so a cancelled transfer is the idle
        // limit, which Qt reports as "Operation canceled".
        if (reply->error() == QNetworkReply::OperationCanceledError)
            return fail(QString(updateTexts().downloadTimedOut));
        return fail(QString(updateTexts().downloadFailed).arg(reply->errorString()));
    }
    if (status != 200)
        return fail(QString(updateTexts().downloadHttp).arg(status));
    if (!download->flush())
        return fail(QString(updateTexts().downloadFailed).arg(download->errorString()));
    check(download->fileName());
}

void Attempt::check(const QString& downloadedFile) {
    if (stopped())
        return;
    // A folder of our own with a name nobody can guess: the temporary folder is shared with other
    // users of the computer, who must not be able to prepare it.
    QTemporaryDir workDir(env.temporaryFolder + QStringLiteral("/qvx-update-%1-XXXXXX").arg(QDateTime::currentSecsSinceEpoch()));
    workDir.setAutoRemove(false);
    work = workDir.isValid() ? workDir.path() : QString();
    const QString archive = work + QStringLiteral("/Quorvix.zip");
    const QString newApp = work + QStringLiteral("/Quorvix.app");

    download->setAutoRemove(false);
    download->close();
    if (work.isEmpty() || !QFile::rename(downloadedFile, archive)) {
        QFile::remove(downloadedFile);
        return fail(QString(updateTexts().cannotKeep));
    }
    QString detail;
    if (!SafeExtract::unzip(archive, work, &detail, env.unpackLimits, &cancelled)) {
        if (stopped())
            return;
        qInfo("Quorvix: the update archive was refused: %s", qUtf8Printable(detail));
        return fail(QString(updateTexts().cannotUnzip));
    }
    const QFileInfo appInfo(newApp);
    if (!appInfo.exists() && !appInfo.isSymLink())
        return fail(QString(updateTexts().noApp));

    const QString key = QStringLiteral("CFBundleIdentifier");
    const std::optional<QString> newId = platform::AppBundle::infoString(newApp, key);
    const QString newVersion = platform::AppBundle::shortVersion(newApp).value_or(QString());
    const QString runningVersion = platform::AppBundle::shortVersion(bundle).value_or(QStringLiteral("0"));
    if (newId != platform::AppBundle::infoString(bundle, key))
        return fail(QString(updateTexts().wrongApp));
    if (!UpdateCheck::isNewer(newVersion, runningVersion))
        return fail(QString(updateTexts().notNewer).arg(newVersion));

    if (stopped())
        return;
    const BundleSignature::Verified verified = BundleSignature::verify(newApp, &cancelled);
    if (stopped())
        return;
    if (!verified.ok) {
        qInfo("Quorvix: the update's signature was refused: %s", qUtf8Printable(verified.error));
        return fail(QString(updateTexts().signatureFailed));
    }
    // The signature folder is outside what the manifest seals: it is installed with fixed modes,
    // so that nobody else can rewrite the signature that the next update is measured against.
    if (!BundleSignature::sealSignatureFolder(newApp, &detail)) {
        qInfo("Quorvix: the update's signature folder was refused: %s", qUtf8Printable(detail));
        return fail(QStringLiteral("signature check failed"));
    }
    // The running copy's team counts only when its signature verifies with a key this build
    // approves: a copy whose signature files someone else rewrote must not make every genuine
    // update look foreign. Otherwise it has none, and approval alone decides.
    std::optional<QString> ownTeam;
    if (const std::optional<Minisign::PublicKey> ownKey = BundleSignature::signingKey(bundle);
        ownKey && BundleSignature::isApproved(*ownKey, *env.approvedKeys))
        ownTeam = Minisign::keyIdText(ownKey->keyId);
    const std::optional<QString> newTeam = team(newApp);
    if (!newTeam || (ownTeam && ownTeam != newTeam))
        return fail(QString(updateTexts().otherSigner));
    if (!BundleSignature::isApproved(newApp, *env.approvedKeys))
        return fail(QString(updateTexts().notApproved));

    if (stopped())
        return;
    const SwapScript::Paths paths = SwapScript::pathsFor(SwapScript::modeFor(writable(folderOf(bundle))), bundle, newApp);
    if (SwapScript::start(env.processId(), paths, bundle, work) < 0)
        return fail(QString(updateTexts().cannotSwap));
    setLastError(std::nullopt);
    log(QString(updateTexts().updating).arg(runningVersion, newVersion));
    finish(true); // the attempt stays "busy": the caller quits now
}

} // namespace

std::optional<QString> lastError() {
    if (!UserDefaults::contains(kUpdateError))
        return std::nullopt;
    return UserDefaults::stringValue(kUpdateError);
}

void setLastError(const std::optional<QString>& error) {
    if (error)
        UserDefaults::setValue(kUpdateError, *error);
    else
        UserDefaults::remove(kUpdateError);
}

bool canSelfUpdate(bool bundleWritable, bool parentIsWritable, bool contentsWritable, bool packageManaged) {
    return !packageManaged && bundleWritable && (parentIsWritable || contentsWritable);
}

bool parentWritable() {
    const std::optional<QString> bundle = currentEnvironment().runningBundle();
    return bundle && writable(folderOf(*bundle));
}

bool canSelfUpdate() {
    const std::optional<QString> bundle = currentEnvironment().runningBundle();
    if (!bundle)
        return false;
    return canSelfUpdate(writable(*bundle), writable(folderOf(*bundle)), writable(*bundle + QStringLiteral("/Contents")),
                         platform::AppBundle::isPackageManaged(*bundle));
}

void install(const QUrl& from, const QString& version, std::function<void(bool)> done) {
    if (busy.exchange(true))
        return;
    cancelled = false;
    auto attempt = std::make_shared<Attempt>();
    attempt->env = currentEnvironment();
    attempt->from = from;
    attempt->version = version;
    attempt->done = std::move(done);
    const std::optional<QString> bundle = attempt->env.runningBundle();
    if (!bundle || !canSelfUpdate()) {
        const QString folder = bundle ? folderOf(*bundle) : QCoreApplication::applicationDirPath();
        return attempt->fail(QString(updateTexts().cannotWrite).arg(folder));
    }
    attempt->bundle = *bundle;

    UpdateSession::post([attempt] {
        attempt->download = std::make_unique<QTemporaryFile>(attempt->env.temporaryFolder + QStringLiteral("/qvx-download-XXXXXX"));
        if (!attempt->download->open())
            return attempt->fail(QString(updateTexts().downloadFailed).arg(attempt->download->errorString()));
        // Without a limit a server that stops sending would hold the attempt, and with it "busy",
        // until the application quits: no later installation could start.
        QNetworkRequest request(attempt->from);
        request.setTransferTimeout(attempt->env.downloadIdleTimeoutMs);
        QNetworkReply* reply = UpdateSession::network()->get(request);
        const qint64 cap = attempt->env.unpackLimits.maxTotalBytes;
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [attempt, reply, cap] {
            if (cancelled.load()) {
                reply->abort(); // finished follows, and ends the attempt
                return;
            }
            const QByteArray chunk = reply->readAll();
            if (!attempt->writeError.isEmpty())
                return;
            if (attempt->download->size() + chunk.size() > cap) {
                attempt->writeError = QString(updateTexts().largerThan).arg(cap);
                reply->abort();
            } else if (attempt->download->write(chunk) != chunk.size()) {
                attempt->writeError = attempt->download->errorString();
                reply->abort();
            }
        });
        QObject::connect(reply, &QNetworkReply::finished, reply, [attempt, reply] {
            reply->deleteLater();
            if (attempt->stopped())
                return;
            if (reply->bytesAvailable() > 0 && attempt->writeError.isEmpty()) {
                const QByteArray rest = reply->readAll();
                if (attempt->download->write(rest) != rest.size())
                    attempt->writeError = attempt->download->errorString();
            }
            if (!attempt->writeError.isEmpty())
                return attempt->fail(QString(updateTexts().downloadFailed).arg(attempt->writeError));
            attempt->downloaded(reply);
        });
    });
}

void cancel() {
    cancelled = true;
    if (!busy.load())
        return;
    // A download that stalls brings no more data to notice the flag with: abort it on its thread.
    // (At teardown the thread may already be stopping; then its end stops the download.)
    UpdateSession::post([] { UpdateSession::abortDownloads(); });
}

void log(const QString& text) {
    platform::writeSystemLog(QStringLiteral("Quorvix: ") + text);
    if (Paths::isInstalled())
        HelperLog::append(Paths::logFile(), HelperLog::updateLine(text, QDateTime::currentDateTimeUtc()));
}

std::optional<QString> team(const QString& bundlePath) {
    const QString prefix = QStringLiteral("TeamIdentifier=");
    for (const QString& line : BundleSignature::details(bundlePath)) {
        if (line.startsWith(prefix)) {
            const QString value = line.mid(prefix.size());
            if (value == QLatin1String("not set"))
                return std::nullopt;
            return value;
        }
    }
    return std::nullopt;
}

void setEnvironment(const Environment& env) {
    QMutexLocker lock(&envMutex);
    storedEnvironment() = env;
}

} // namespace qx::Updater
