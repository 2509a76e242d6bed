#include "setup/SetupWindow.h"

#include "helper/HelperConfig.h"
#include "helper/Paths.h"
#include "helper/Shell.h"
#include "platform/Process.h"
#include "setup/SetupTexts.h"

#include <QApplication>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWidget>

#include <csignal>

namespace qx {

namespace {

// Sizes are given in window points, the unit of the window's own 600 by 460 size (a logical
// pixel); fonts are sized in typographic points, which are larger wherever the logical
// resolution is above 72 dots per inch (96 on X11).
qreal fontPoints(qreal windowPoints) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const qreal dpi = screen && screen->logicalDotsPerInchY() > 0 ? screen->logicalDotsPerInchY() : 72.0;
    return windowPoints * 72.0 / dpi;
}

QFont monospaced(qreal points) {
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPointSizeF(fontPoints(points));
    f.setWeight(QFont::Normal);
    return f;
}

bool askSetUpAgain(QWidget* parent, const QString& message, const QString& informative) {
    QMessageBox box(parent);
    box.setIcon(QMessageBox::Warning);
    box.setText(message);
    box.setInformativeText(informative);
    QPushButton* again = box.addButton(QString(setupTexts().againButton), QMessageBox::AcceptRole);
    QPushButton* cancel = box.addButton(QString(setupTexts().cancelButton), QMessageBox::RejectRole);
    box.setDefaultButton(again);
    box.setEscapeButton(cancel);
    box.exec();
    return box.clickedButton() == again;
}

} // namespace

SetupWindow::SetupWindow(QObject* parent) : QObject(parent) {
    confirmSetUpAgain = [this](const QString& message, const QString& informative) {
        return askSetUpAgain(window_.get(), message, informative);
    };
    startProcess = [](QProcess& process, const QString& program, const QStringList& arguments) {
        process.start(program, arguments);
    };
}

SetupWindow::~SetupWindow() {
    // A setup still running when the application goes away ends with it; nothing is reported.
    // The shell's pipeline (curl and the zsh running the script) would outlive the shell alone,
    // so the whole group goes; the installer leads it.
    if (installer_) {
        installer_->disconnect(this);
        platform::signalGroup(static_cast<qint32>(installer_->processId()), SIGKILL);
        delete installer_.data();
    }
}

void SetupWindow::build() {
    window_ =
        std::make_unique<QWidget>(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                               Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint);
    window_->setWindowTitle(QString(setupTexts().windowTitle));
    window_->setFixedSize(600, 460);

    auto* heading = new QLabel(QString(setupTexts().heading));
    QFont headingFont = QApplication::font();
    headingFont.setPointSizeF(fontPoints(20));
    headingFont.setBold(true);
    heading->setFont(headingFont);

    auto* explanation = new QLabel(QString(setupTexts().explanation));
    explanation->setWordWrap(true);
    QFont bodyFont = QApplication::font();
    bodyFont.setPointSizeF(fontPoints(13));
    explanation->setFont(bodyFont);
    QPalette secondary = explanation->palette();
    secondary.setColor(QPalette::WindowText, secondary.color(QPalette::PlaceholderText));
    explanation->setPalette(secondary);

    input_ = new QLineEdit;
    input_->setPlaceholderText(QString(setupTexts().placeholder));
    input_->setFont(monospaced(12));

    button_ = new QPushButton(QString(setupTexts().button));
    button_->setAutoDefault(false);
    connect(button_, &QPushButton::clicked, this, &SetupWindow::go);

    logView_ = new QTextEdit;
    logView_->setReadOnly(true);
    logView_->setAcceptRichText(false);
    logView_->setFont(monospaced(11.5));
    logView_->document()->setDocumentMargin(8);
    logView_->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    logView_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    logView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    logView_->setLineWrapMode(QTextEdit::WidgetWidth);
    logView_->setMinimumHeight(200);

    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(input_, 1);
    row->addWidget(button_);

    auto* column = new QVBoxLayout(window_.get());
    column->setContentsMargins(24, 22, 24, 22);
    column->setSpacing(14);
    column->addWidget(heading, 0, Qt::AlignLeft);
    column->addWidget(explanation);
    column->addLayout(row);
    column->addWidget(logView_, 1);

    // Return is the button's key equivalent anywhere in the window, and like a click it does
    // nothing while the button is disabled. The input field takes the key itself when its window
    // is not the active one (no shortcut fires then), so it presses the button too.
    connect(input_, &QLineEdit::returnPressed, button_, &QPushButton::click);
    for (const QKeySequence& key : {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)}) {
        auto* shortcut = new QShortcut(key, window_.get());
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, button_, &QPushButton::click);
    }

    if (const QScreen* screen = QGuiApplication::primaryScreen())
        window_->move(screen->availableGeometry().center() - window_->rect().center());
}

void SetupWindow::show() {
    if (!window_) build();
    // A window the user minimised stays minimised through show(); bring it back first.
    if (window_->windowState() & Qt::WindowMinimized)
        window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
    window_->show();
    window_->raise();
    window_->activateWindow();
}

QString SetupWindow::logText() const {
    return logView_ ? logView_->toPlainText() : QString();
}

void SetupWindow::append(const QString& text) {
    if (!logView_) build();
    const QString clean = SetupCommand::stripColourCodes(text);
    QTextCursor cursor(logView_->document());
    cursor.movePosition(QTextCursor::End);
    QTextCharFormat format;
    format.setFont(monospaced(11.5));
    format.setForeground(logView_->palette().color(QPalette::Text));
    cursor.insertText(clean, format);
    // An installer that prints for a long time must not grow the window's memory and layout
    // without end; cutting down to less than the limit keeps the cuts rare.
    QTextDocument* doc = logView_->document();
    if (const int length = doc->characterCount() - 1; length > logViewMaxChars) {
        QTextCursor head(doc);
        head.setPosition(length - logViewKeptChars, QTextCursor::KeepAnchor);
        head.removeSelectedText();
    }
    logView_->verticalScrollBar()->setValue(logView_->verticalScrollBar()->maximum());
}

void SetupWindow::go() {
    if (installer_ || !input_) return;

    const ParseResult target = parse(input_->text());
    if (!target) {
        append(QString(setupTexts().notACommand));
        return;
    }

    if (Paths::isInstalled()) {
        const HelperConfig config = HelperConfig::load();
        if (!confirmSetUpAgain(QString(setupTexts().againMessage),
                               QString(setupTexts().againInformative).arg(config.roleName(), config.venueName())))
            return;
    }

    if (beforeInstall) beforeInstall();
    // beforeInstall or the alert may have spun the event loop: never start a second installer.
    if (installer_) return;

    logView_->clear();
    button_->setEnabled(false);
    append(QString(setupTexts().settingUpFrom).arg(target->base));
    startInstaller(*target);
}

void SetupWindow::startInstaller(const SetupTarget& target) {
    auto* process = new QProcess(this);
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setProcessEnvironment(
        Shell::helperEnvironment({{QStringLiteral("QX_DIR"), Paths::helperDir()}}));
    connect(process, &QProcess::readyReadStandardOutput, this, &SetupWindow::readOutput);
    connect(process, &QProcess::finished, this, &SetupWindow::installerEnded);
    decoder_.reset();
    platform::startInNewSession(*process);

    startProcess(*process, SetupCommand::program(), SetupCommand::arguments(target));
    if (!process->waitForStarted(-1)) {
        const QString error = process->errorString();
        process->disconnect(this);
        process->deleteLater();
        button_->setEnabled(true);
        append(QString(setupTexts().couldNotStart).arg(error));
        return;
    }
    installer_ = process;
    // A setup code works once; the field is emptied so that it is not run a second time by mistake.
    input_->clear();
}

void SetupWindow::readOutput() {
    auto* process = qobject_cast<QProcess*>(sender());
    if (!process) process = installer_;
    if (!process) return;
    const QByteArray chunk = process->readAllStandardOutput();
    if (chunk.isEmpty()) return;
    const QString text = decoder_.push(chunk);
    if (!text.isEmpty()) append(text);
}

void SetupWindow::installerEnded(int exitCode, QProcess::ExitStatus status) {
    QProcess* process = installer_;
    if (!process || sender() != process) return;
    readOutput();
    process->disconnect(this);
    process->deleteLater();
    installer_ = nullptr;
    if (const QString rest = decoder_.finish(); !rest.isEmpty()) append(rest);

    button_->setEnabled(true);
    const bool ok = status == QProcess::NormalExit && exitCode == 0 && Paths::isInstalled();
    append(QString(ok ? setupTexts().success : setupTexts().failure));
    if (onFinished) onFinished(ok);
}

} // namespace qx
