#pragma once

#include "setup/SetupCommand.h"

#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QLineEdit;
class QTextEdit;
class QPushButton;
class QWidget;

namespace qx {

// The setup window and the installer run: the user pastes the setup command (or only its code)
// made by the service's Connections page; go() checks it, asks before replacing an existing
// setup, runs the installer with the helper's environment, shows its output live and reports.
// One controller lives as long as the application; its window is built on the first show() and
// then only hidden and shown. Main thread only.
class SetupWindow : public QObject {
    Q_OBJECT
public:
    explicit SetupWindow(QObject* parent = nullptr);
    ~SetupWindow() override;

    // Run just before the installer starts (the application stops the running helper there) and
    // once the installer has ended (true: this computer is now set up).
    std::function<void()> beforeInstall;
    std::function<void(bool)> onFinished;

    // Asks "Set this Mac up again?"; true when the user chooses "Set Up Again". Replaceable so
    // tests can script the answer; by default a modal alert.
    std::function<bool(const QString& message, const QString& informative)> confirmSetUpAgain;

    // Starts the installer process. Replaceable so tests can see the exact program and arguments
    // (and start something else in their place); by default process.start(program, arguments).
    std::function<void(QProcess& process, const QString& program, const QStringList& arguments)> startProcess;

    static ParseResult parse(const QString& text) { return SetupCommand::parse(text); }

    // Builds the window on first use, then brings it to the front as the active window.
    void show();
    // Adds text (colour sequences removed) to the end of the log and scrolls to it. The log keeps
    // a bounded tail: past logViewMaxChars characters its start is cut to leave logViewKeptChars.
    void append(const QString& text);
    static constexpr int logViewMaxChars = 200'000;
    static constexpr int logViewKeptChars = 150'000;

    bool isRunning() const { return installer_ != nullptr; }

    // The window's parts, for the application and for tests; null until the first show().
    QWidget* window() const { return window_.get(); }
    QLineEdit* input() const { return input_; }
    QPushButton* button() const { return button_; }
    QTextEdit* logView() const { return logView_; }
    QString logText() const;

public slots:
    // The button's action and the Return key's: starts a setup with the pasted text.
    void go();

private:
    void build();
    void startInstaller(const SetupTarget& target);
    void readOutput();
    void installerEnded(int exitCode, QProcess::ExitStatus status);

    std::unique_ptr<QWidget> window_;
    QLineEdit* input_ = nullptr;
    QPushButton* button_ = nullptr;
    QTextEdit* logView_ = nullptr;
    QPointer<QProcess> installer_;
    Utf8ChunkDecoder decoder_;
};

} // namespace qx
