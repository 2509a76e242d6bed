#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace qx {

// A modal alert: a title (the message), an informative text and buttons, the first being the
// default. No buttons means the single default button.
struct Alert {
    QString title;
    QString text;
    QStringList buttons;
};

// What a page's file input asks for: one file or several, or folders instead of files (never
// both), shown over `window` when there is one.
struct FileChoice {
    bool multiple = false;
    bool folders = false;
    QWidget* window = nullptr;
};

// Where the application asks the user. The answer is the index of the chosen button (0 for the
// first, which the Mac reports as 1000), or -1 when the alert was dismissed without a button.
// Tests replace it with scripted answers.
class Alerts {
public:
    virtual ~Alerts() = default;
    virtual int ask(const Alert& alert) = 0;
    // The chosen files or folders as absolute paths; empty when the user cancelled. By default
    // nothing is chosen, so an implementation that only answers alerts never shows a panel.
    virtual QStringList chooseFiles(const FileChoice& choice);
};

// Alerts as modal message boxes, brought to the front; file choices as the toolkit's file dialog.
class MessageBoxAlerts : public Alerts {
public:
    int ask(const Alert& alert) override;
    QStringList chooseFiles(const FileChoice& choice) override;
};

} // namespace qx
