// Time to build the status menu as it opens: the configuration read afresh, the log's tail, the
// search for an earlier install, the model, and the menu widget drawn from it. Runs in a
// temporary home folder on a computer set up as a helper that has not been taken over, so the
// search for an earlier install is needed: once with an earlier install's login agent present
// (found by a file test, no process search) and once with none (two process searches).
#include "app/shell/AppDelegate.h"
#include "app/shell/StatusMenuView.h"
#include "helper/Paths.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QProcess>
#include <QTemporaryDir>

#include "qx/BuildConfig.h"

namespace {

class NoAlerts : public qx::Alerts {
public:
    int ask(const qx::Alert&) override { return -1; }
};

void writeFile(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(data);
}

QString agentFile() {
    return QDir::homePath() + QStringLiteral("/.config/systemd/user/") + QString::fromUtf8(qx::build::oldAgent1) +
           QStringLiteral(".service");
}

qx::AppDelegate& delegate() {
    static NoAlerts alerts;
    static qx::AppDelegate d([] {
        qx::AppDelegate::Environment env;
        env.alerts = &alerts;
        env.runningBundle = [] { return std::optional<QString>(); };
        return env;
    }());
    return d;
}

void buildMenu(benchmark::State& state, bool earlierInstall) {
    if (earlierInstall)
        writeFile(agentFile(), "[Service]\n");
    else
        QFile::remove(agentFile());
    QMenu menu;
    for (auto _ : state) {
        const QList<qx::MenuItem> items = delegate().statusMenuModel();
        qx::fillMenu(&menu, items, {});
        benchmark::DoNotOptimize(menu.actions().size());
    }
}

void BM_StatusMenu_EarlierInstallPresent(benchmark::State& s) { buildMenu(s, true); }
void BM_StatusMenu_NoEarlierInstall(benchmark::State& s) { buildMenu(s, false); }
BENCHMARK(BM_StatusMenu_EarlierInstallPresent)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StatusMenu_NoEarlierInstall)->Unit(benchmark::kMillisecond);

// Reference: the two process searches on their own, as the pgrep tool runs them.
void BM_Reference_PgrepTwice(benchmark::State& state) {
    for (auto _ : state) {
        QProcess::execute(QStringLiteral("/usr/bin/pgrep"), {QStringLiteral("-f"), qx::Paths::startScript()});
        QProcess::execute(QStringLiteral("/usr/bin/pgrep"), {QStringLiteral("-x"), QStringLiteral("node")});
    }
}
BENCHMARK(BM_Reference_PgrepTwice)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toUtf8());
    QCoreApplication::setOrganizationName(QStringLiteral("Quorvix"));
    QCoreApplication::setApplicationName(QStringLiteral("Quorvix"));
    QApplication app(argc, argv);
    writeFile(qx::Paths::startScript(), "exec sleep 300\n");
    writeFile(qx::Paths::envFile(), "ROLE=media\nCAMPUS=hlw\n");
    QByteArray log;
    for (int i = 0; i < 2000; ++i)
        log += "12:00:00 helper line " + QByteArray::number(i) + "\n";
    writeFile(qx::Paths::logFile(), log);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
