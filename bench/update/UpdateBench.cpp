// Self-update figures (bench/update/run.sh runs all of them with the reference beside them):
//   qx_bench_update synthetic <dir>          lays out a 200 MB bundle of 2,000 files at <dir>
//   qx_bench_update verify <bundle> [reps]   signs the bundle (a key made here), then times the
//                                            updater's strict check of it; prints MB/s
//   qx_bench_update gap <bundle>             installs <bundle> (as version 1.1, served by the
//                                            stand-in) over a small running copy while a 10 ms
//                                            timer ticks on the main thread; prints the longest
//                                            gap between ticks, and the same without an install,
//                                            and the longest single event the main thread handled
//                                            meanwhile (our own work there, apart from the time
//                                            the thread waited for a processor)
#include "helper/Paths.h"
#include "update/BundleSignature.h"
#include "update/Minisign.h"
#include "update/Updater.h"

#include "StandinService.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <sodium.h>

#include <cstdio>
#include <ctime>

using namespace qx;

namespace {

void writeBytes(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(path.left(path.lastIndexOf(QLatin1Char('/'))));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

void infoPlist(const QString& bundle, const QString& version) {
    writeBytes(bundle + QStringLiteral("/Contents/Info.plist"),
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
               "  <key>CFBundleIdentifier</key>\n  <string>app.quorvix.desktop</string>\n"
               "  <key>CFBundleShortVersionString</key>\n  <string>" + version.toUtf8() + "</string>\n</dict>\n</plist>\n");
}

int synthetic(const QString& dir) {
    QByteArray block(100 * 1000, Qt::Uninitialized);
    infoPlist(dir, QStringLiteral("1.1"));
    writeBytes(dir + QStringLiteral("/Contents/MacOS/quorvix"), "#!/bin/sh\nexit 0\n");
    for (int i = 0; i < 1998; ++i) {
        randombytes_buf(block.data(), size_t(block.size()));
        writeBytes(dir + QStringLiteral("/Contents/Resources/d%1/file%2.bin").arg(i / 100, 2, 10, QLatin1Char('0')).arg(i, 4, 10, QLatin1Char('0')), block);
    }
    std::printf("synthetic bundle: %s (2,000 files, about 200 MB)\n", qPrintable(dir));
    return 0;
}

int verify(const QString& bundle, int reps) {
    QString error;
    const Minisign::KeyPair key = Minisign::generate();
    if (!BundleSignature::sign(bundle, key.secretKey, &error))
        qFatal("cannot sign: %s", qPrintable(error));
    double best = 1e9, total = 0;
    BundleSignature::Verified v;
    for (int i = 0; i < reps; ++i) {
        QElapsedTimer t;
        t.start();
        v = BundleSignature::verify(bundle);
        const double s = double(t.nsecsElapsed()) / 1e9;
        if (!v.ok)
            qFatal("not valid: %s", qPrintable(v.error));
        best = std::min(best, s);
        total += s;
    }
    std::printf("verify: %lld entries, %lld bytes; best %.3f s (%.0f MB/s), mean %.3f s (%.0f MB/s) over %d runs\n",
                qlonglong(v.files), qlonglong(v.bytes), best, double(v.bytes) / 1e6 / best, total / reps,
                double(v.bytes) / 1e6 / (total / reps), reps);
    return 0;
}

// The longest gap between ticks of a 10 ms main-thread timer while `work` runs until it says done.
struct Gap {
    qint64 longestMs = 0;
    int ticks = 0;
    double mainCpuMs = 0;       // processor time the main thread used meanwhile
    double longestEventMs = 0;  // the longest event the main thread handled (wall time) ...
    double longestEventCpuMs = 0; // ... and the processor time it took
};

double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Times every event the main thread handles (timers, queued calls such as the installation's
// completion): a long gap with only short events in it is the thread waiting for a processor.
class TimedApplication : public QCoreApplication {
public:
    using QCoreApplication::QCoreApplication;
    double longestMs = 0, longestCpuMs = 0;
    bool notify(QObject* receiver, QEvent* event) override {
        if (QThread::currentThread() != thread())
            return QCoreApplication::notify(receiver, event);
        QElapsedTimer wall;
        wall.start();
        const double cpu0 = threadCpuMs();
        const bool handled = QCoreApplication::notify(receiver, event);
        const double ms = double(wall.nsecsElapsed()) / 1e6;
        if (ms > longestMs) {
            longestMs = ms;
            longestCpuMs = threadCpuMs() - cpu0;
        }
        return handled;
    }
};

TimedApplication* timedApp() { return static_cast<TimedApplication*>(QCoreApplication::instance()); }
Gap measure(const std::function<void(std::function<void()>)>& work, int atLeastMs) {
    Gap g;
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    QEventLoop loop; // waits for events (a busy loop would take the processor it measures)
    bool finished = false;
    auto maybeQuit = [&] {
        if (finished && clock.elapsed() >= atLeastMs)
            loop.quit();
    };
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        g.longestMs = std::max(g.longestMs, now - last);
        last = now;
        ++g.ticks;
        maybeQuit();
    });
    timer.start(10);
    timedApp()->longestMs = timedApp()->longestCpuMs = 0;
    const double cpu0 = threadCpuMs();
    work([&] {
        finished = true;
        maybeQuit();
    });
    loop.exec();
    g.mainCpuMs = threadCpuMs() - cpu0;
    g.longestEventMs = timedApp()->longestMs;
    g.longestEventCpuMs = timedApp()->longestCpuMs;
    return g;
}

int gap(const QString& candidate) {
    QTemporaryDir root;
    const QString running = root.path() + QStringLiteral("/Applications/Quorvix.app");
    infoPlist(running, QStringLiteral("1.0"));
    writeBytes(running + QStringLiteral("/Contents/MacOS/quorvix"), "#!/bin/sh\nexit 0\n");
    QFile::setPermissions(running + QStringLiteral("/Contents/MacOS/quorvix"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const Minisign::KeyPair key = Minisign::generate();
    QString error;
    if (!BundleSignature::sign(running, key.secretKey, &error))
        qFatal("cannot sign: %s", qPrintable(error));
    // The candidate as 1.1, signed with the same key, zipped (stored, as a release would be
    // compressed less than its download time is worth) into the stand-in's downloads.
    const QString release = root.path() + QStringLiteral("/release/Quorvix.app");
    QDir().mkpath(root.path() + QStringLiteral("/release"));
    if (QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), candidate, release}) != 0)
        qFatal("cannot copy %s", qPrintable(candidate));
    infoPlist(release, QStringLiteral("1.1"));
    if (!BundleSignature::sign(release, key.secretKey, &error))
        qFatal("cannot sign: %s", qPrintable(error));
    QDir().mkpath(root.path() + QStringLiteral("/served"));
    QProcess zip;
    zip.setWorkingDirectory(root.path() + QStringLiteral("/release"));
    zip.start(QStringLiteral("python3"), {QStringLiteral("-c"),
                                          QStringLiteral("import shutil; shutil.make_archive('%1/served/Quorvix', 'zip', '.', 'Quorvix.app')").arg(root.path())});
    zip.waitForFinished(-1);
    QDir().mkpath(root.path() + QStringLiteral("/tmp"));

    QProcess app;
    app.start(QStringLiteral("sleep"), {QStringLiteral("600")});
    app.waitForStarted();
    test::StandinService standin({QStringLiteral("--downloads"), root.path() + QStringLiteral("/served")});
    Updater::Environment env;
    env.runningBundle = [running] { return std::optional<QString>(running); };
    const qint64 pid = app.processId();
    env.processId = [pid] { return pid; };
    env.approvedKeys = QStringList{QString::fromLatin1(Minisign::publicKeyLine(key.publicKey))};
    env.temporaryFolder = root.path() + QStringLiteral("/tmp");
    Updater::setEnvironment(env);

    QElapsedTimer installTime;
    bool ok = false;
    double callMs = 0; // the call itself, on the main thread: in the application a menu command's event
    const Gap during = measure(
        [&](std::function<void()> finished) {
            installTime.start();
            Updater::install(QUrl(standin.base() + QStringLiteral("/downloads/Quorvix.zip")), QStringLiteral("1.1"),
                             [&, finished](bool result) {
                                 ok = result;
                                 finished();
                             });
            callMs = double(installTime.nsecsElapsed()) / 1e6;
        },
        0);
    const qint64 installMs = installTime.elapsed();
    const Gap idle = measure([](std::function<void()> finished) { finished(); }, int(installMs));
    std::printf("gap: install of %lld bytes %s in %lld ms; longest main-thread gap of a 10 ms timer %lld ms during it (%d ticks, "
                "main thread busy %.0f ms in all, the install call %.2f ms, longest event %.2f ms taking %.2f ms of processor), "
                "%lld ms over the same time idle (%d ticks, busy %.0f ms, longest event %.2f ms taking %.2f ms)\n",
                qlonglong(QFileInfo(root.path() + QStringLiteral("/served/Quorvix.zip")).size()), ok ? "succeeded" : "FAILED", qlonglong(installMs), qlonglong(during.longestMs), during.ticks,
                during.mainCpuMs, callMs, during.longestEventMs, during.longestEventCpuMs, qlonglong(idle.longestMs), idle.ticks,
                idle.mainCpuMs, idle.longestEventMs, idle.longestEventCpuMs);
    app.kill();
    app.waitForFinished();
    QThread::msleep(1500); // let the swap script finish before the folder goes
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    TimedApplication app(argc, argv);
    if (sodium_init() < 0)
        return 2;
    const QStringList args = QCoreApplication::arguments();
    if (args.size() >= 3 && args[1] == QLatin1String("synthetic"))
        return synthetic(args[2]);
    if (args.size() >= 3 && args[1] == QLatin1String("verify"))
        return verify(args[2], args.size() > 3 ? args[3].toInt() : 3);
    if (args.size() >= 3 && args[1] == QLatin1String("gap"))
        return gap(args[2]);
    std::fputs("usage: qx_bench_update synthetic <dir> | verify <bundle> [reps] | gap <bundle>\n", stderr);
    return 2;
}
