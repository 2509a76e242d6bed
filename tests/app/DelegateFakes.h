#pragma once

// Stand-ins for the parts of the delegate's world that a test answers itself: alerts answered by
// a script, and a dashboard that only counts how often it was asked for.
#include "platform/gui/Alerts.h"
#include "app/shell/DashboardHost.h"

#include <QList>

#include <functional>

namespace qx::test {

class ScriptedAlerts : public Alerts {
public:
    int ask(const Alert& alert) override {
        shown << alert;
        if (whileShown)
            whileShown(alert);
        return answers.isEmpty() ? -1 : answers.takeFirst();
    }
    QList<Alert> shown;
    QList<int> answers;
    std::function<void(const Alert&)> whileShown; // e.g. the session ends while it is open
};

class CountingDashboard : public DashboardHost {
public:
    void showDashboard() override { ++shown; }
    bool hasVisibleWindows() const override { return visible; }
    int shown = 0;
    bool visible = false;
};

} // namespace qx::test
