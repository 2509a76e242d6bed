#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace qx::platform {

// Turns the signals with which a desktop session or a terminal ends a program (SIGTERM, SIGINT,
// SIGHUP) into a call on the thread that created this object, so the application can quit in
// order (stop its helper) instead of dying where it stands. One instance per process; the
// default dispositions come back when it is destroyed.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(std::function<void(int signo)> handler, QObject* parent = nullptr);
    ~TerminationSignals() override;

private:
    void drain();

    std::function<void(int)> handler_;
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace qx::platform
