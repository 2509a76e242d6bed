// The supervisor's timing with a real helper: from the helper's exit to the next spawn (the
// watcher's 2 s grace plus the 5 s retry), and stopNow() on a group that ignores SIGTERM (30
// checks 100 ms apart, then SIGKILL). Runs in a temporary home; each iteration takes seconds,
// so only a few are run. The same work done by a plain shell supervisor: reference.sh.
#include "helper/Helper.h"
#include "helper/Paths.h"
#include "platform/Process.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>

using namespace qx;

namespace {

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(bytes);
}

void install(const QByteArray& script) {
    writeFile(Paths::startScript(), script);
    writeFile(Paths::envFile(), "CAMPUS=hlw\n");
    QFile::remove(Paths::helperDir() + "/ready");
}

bool spinUntil(const std::function<bool()>& pred, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!pred()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(500);
    }
    return true;
}

void BM_HelperCycle(benchmark::State& state) {
    install("exec sleep 600\n");
    Helper helper;
    helper.start();
    for (auto _ : state) {
        const qint32 old = helper.pid();
        if (old <= 0 && !spinUntil([&] { return helper.pid() > 0; }, 10000)) {
            state.SkipWithError("no helper");
            break;
        }
        const qint32 victim = helper.pid();
        QElapsedTimer t;
        t.start();
        platform::signalGroup(victim, SIGKILL); // the helper ends here
        if (!spinUntil([&] { return helper.pid() > 0 && helper.pid() != victim; }, 15000)) {
            state.SkipWithError("not restarted");
            break;
        }
        state.SetIterationTime(t.nsecsElapsed() / 1e9);
    }
    helper.stopNow();
    spinUntil([&] { return helper.pid() == 0; }, 4000);
}
BENCHMARK(BM_HelperCycle)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_StopNowIgnoringTerm(benchmark::State& state) {
    install("trap '' TERM\n( trap '' TERM; exec sleep 600 ) &\ntouch \"${0:h}/ready\"\nsleep 600\n");
    Helper helper;
    for (auto _ : state) {
        state.PauseTiming();
        QFile::remove(Paths::helperDir() + "/ready");
        spinUntil([&] { return helper.pid() == 0; }, 4000);
        helper.start();
        if (!spinUntil([&] { return QFile::exists(Paths::helperDir() + "/ready"); }, 5000)) {
            state.SkipWithError("helper not ready");
            break;
        }
        state.ResumeTiming();
        helper.stopNow();
    }
    spinUntil([&] { return helper.pid() == 0; }, 4000);
}
BENCHMARK(BM_StopNowIgnoringTerm)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir home(QDir::tempPath() + "/qx-bench-home-XXXXXX");
    qputenv("HOME", QDir(home.path()).canonicalPath().toUtf8());
    qputenv("XDG_CONFIG_HOME", (QDir(home.path()).canonicalPath() + "/.config").toUtf8());
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
