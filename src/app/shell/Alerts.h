#pragma once

#include <QString>
#include <QStringList>

namespace qx {

// A modal alert: a title (the message), an informative text and buttons, the first being the
// default. No buttons means the single default button.
struct Alert {
    QString title;
    QString text;
    QStringList buttons;
};

// Where the application asks the user. The answer is the index of the chosen button (0 for the
// first, which the Mac reports as 1000), or -1 when the alert was dismissed without a button.
class Alerts {
public:
    virtual ~Alerts() = default;
    virtual int ask(const Alert& alert) = 0;
};

// Alerts as modal message boxes, brought to the front.
class MessageBoxAlerts : public Alerts {
public:
    int ask(const Alert& alert) override;
};

} // namespace qx
