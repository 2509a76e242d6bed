#include "StandinService.h"

#include "TestEnv.h"

namespace qx::test {

StandinService::StandinService(const QStringList& extraArgs) {
    // Its request log goes to the test's own standard error, where CTest shows it on failure.
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Its standard input stays a pipe from this process, whose end stops the service: a test
    // process that crashes never runs the destructor below, and the service would outlive it.
    process_.start(QStringLiteral("python3"),
                   QStringList{sourceDir() + QStringLiteral("/tools/standin_service.py"),
                               QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--bind"),
                               QStringLiteral("127.0.0.1"), QStringLiteral("--until-stdin-closes")} +
                       extraArgs);
    if (!process_.waitForStarted(10000)) {
        error_ = process_.errorString();
        return;
    }
    // The first line names the address: "QX-STANDIN http://127.0.0.1:<port>".
    QByteArray line;
    while (!line.endsWith('\n')) {
        // Generous: a loaded machine can take several seconds just to start Python.
        if (!process_.waitForReadyRead(30000)) {
            error_ = QStringLiteral("stand-in service did not start (see its messages above)");
            return;
        }
        line += process_.readLine();
    }
    const QString text = QString::fromUtf8(line).trimmed();
    if (!text.startsWith(QStringLiteral("QX-STANDIN "))) {
        error_ = QStringLiteral("unexpected first line: ") + text;
        return;
    }
    base_ = text.mid(11);
}

StandinService::~StandinService() {
    if (process_.state() != QProcess::NotRunning) {
        process_.terminate();
        if (!process_.waitForFinished(3000)) {
            process_.kill();
            process_.waitForFinished(3000);
        }
    }
}

} // namespace qx::test
