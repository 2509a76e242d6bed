#pragma once

#include "platform/gui/Alerts.h"

#include <QString>

#include <functional>
#include <optional>

namespace qx {

// The offer at launch to move a bundle that runs from elsewhere into the Applications folder:
// asked once (a "Not Now" is remembered), then the copy, the reopen from there and the quit.
class MoveToApplications {
public:
    struct Environment {
        Alerts* alerts = nullptr; // required
        std::function<std::optional<QString>()> runningBundle;
        std::function<bool(const QString&)> reopenLater;
        std::function<void()> activate;
        std::function<bool()> terminating; // the session ended (an open alert then counts as no answer)
        std::function<void()> terminate;
    };

    explicit MoveToApplications(Environment env) : env_(std::move(env)) {}

    // Whether the bundle was moved and the application is on its way out.
    bool offer();

private:
    bool moveFailed(const QString& error);

    Environment env_;
};

} // namespace qx
