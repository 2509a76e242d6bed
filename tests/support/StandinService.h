#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

namespace qx::test {

// Runs tools/standin_service.py (the local stand-in of the web service) on a free port of
// 127.0.0.1 for the life of the object. extraArgs go to the script, e.g. {"--code", "<code>:slow"}.
class StandinService {
public:
    explicit StandinService(const QStringList& extraArgs = {});
    ~StandinService();
    StandinService(const StandinService&) = delete;
    StandinService& operator=(const StandinService&) = delete;

    bool isRunning() const { return !base_.isEmpty(); }
    // "http://127.0.0.1:<port>", or "" when the service did not come up (see error()).
    QString base() const { return base_; }
    QString error() const { return error_; }
    qint64 processId() const { return process_.processId(); }

private:
    QProcess process_;
    QString base_;
    QString error_;
};

} // namespace qx::test
