#include "app/shell/StatusMenuModel.h"

#include <QTextBoundaryFinder>

namespace qx {

namespace {

// Answers the costly question once, however often the menu needs it.
class OldSetup {
public:
    explicit OldSetup(const std::function<bool()>& ask) : ask_(ask) {}
    bool operator()() {
        if (!answer_)
            answer_ = ask_ ? ask_() : false;
        return *answer_;
    }

private:
    const std::function<bool()>& ask_;
    std::optional<bool> answer_;
};

QString stateText(const StatusMenuInput& in, OldSetup& oldSetup) {
    using State = Helper::State;
    switch (in.state) {
    case State::NotSetUp:
        return QStringLiteral("not set up");
    case State::Stopped:
        if (in.tookOver)
            return QStringLiteral("stopped");
        return oldSetup() ? QStringLiteral("running in Terminal") : QStringLiteral("not started");
    case State::Starting:
        return QStringLiteral("starting…");
    case State::Running:
        break;
    }
    if (!in.startedAt)
        return QStringLiteral("running");
    const qint64 minutes = in.startedAt->secsTo(in.now) / 60; // truncates toward zero
    if (minutes < 1)
        return QStringLiteral("running");
    if (minutes < 60)
        return QStringLiteral("running · %1 min").arg(minutes);
    return QStringLiteral("running · %1 h %2 min").arg(minutes / 60).arg(minutes % 60);
}

} // namespace

bool MenuItem::operator==(const MenuItem& o) const {
    if (kind != o.kind || title != o.title || enabled != o.enabled || checked != o.checked || action != o.action ||
        items.size() != o.items.size())
        return false;
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (!(items[i] == o.items[i]))
            return false;
    }
    return true;
}

QString firstCharacters(const QString& text, int count) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (int i = 0; i < count; ++i) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            return text;
        end = next;
    }
    return text.left(end);
}

QString stateText(const StatusMenuInput& in) {
    OldSetup oldSetup(in.oldSetupPresent);
    return stateText(in, oldSetup);
}

QList<MenuItem> buildStatusMenu(const StatusMenuInput& in) {
    OldSetup oldSetup(in.oldSetupPresent);
    const bool media = in.role == QLatin1String("media");
    QList<MenuItem> m;

    if (in.installed) {
        m << MenuItem::header(QStringLiteral("Quorvix · ") + in.venueName);
        m << MenuItem::status(in.roleName + QStringLiteral(": ") + stateText(in, oldSetup));
        if (!in.lastLogLine.isEmpty())
            m << MenuItem::info(firstCharacters(in.lastLogLine, 80));
    } else {
        m << MenuItem::header(QStringLiteral("Quorvix"));
        m << MenuItem::info(QStringLiteral("Dashboard only (no helper on this Mac)"));
    }
    m << MenuItem::separator();

    if (in.update) {
        if (in.canSelfUpdate) {
            m << MenuItem::command(QStringLiteral("Install Update Now (%1)").arg(in.update->version),
                                   QStringLiteral("installUpdateNow"));
            m << MenuItem::info(in.update->installNow ? QStringLiteral("Installs by itself shortly")
                                                      : QStringLiteral("Installs by itself after the service"));
        } else {
            m << MenuItem::command(QStringLiteral("Update Available (%1)…").arg(in.update->version),
                                   QStringLiteral("openUpdate"));
        }
        m << MenuItem::separator();
    }

    m << MenuItem::command(QStringLiteral("Open Dashboard"), QStringLiteral("showDashboard"));
    m << MenuItem::command(QStringLiteral("Open Dashboard in Browser"), QStringLiteral("openDashboard"));

    if (in.installed) {
        if (media)
            m << MenuItem::command(QStringLiteral("Open Offline Panel"), QStringLiteral("openPanel"));
        m << MenuItem::command(QStringLiteral("Show Log"), QStringLiteral("showLog"));
        m << MenuItem::separator();
        if (in.tookOver)
            m << MenuItem::command(QStringLiteral("Restart Helper"), QStringLiteral("restartHelper"));
        else if (oldSetup())
            m << MenuItem::command(QStringLiteral("Take Over from Terminal"), QStringLiteral("takeOverNow"));
        else
            m << MenuItem::command(QStringLiteral("Start Helper"), QStringLiteral("takeOverNow"));
        // While an installer rewrites the helper's files, starting the helper would run them half-written.
        m.last().enabled = !in.setupRunning;

        QList<MenuItem> permissions;
        if (media) {
            permissions << (in.screenCaptureGranted
                                ? MenuItem::command(QStringLiteral("Screen Recording: Allowed"),
                                                    QStringLiteral("openScreenRecording"), true)
                                : MenuItem::command(QStringLiteral("Screen Recording: Allow…"),
                                                    QStringLiteral("openScreenRecording")));
        }
        permissions << MenuItem::command(QStringLiteral("Local Network…"), QStringLiteral("openLocalNetwork"));
        permissions << MenuItem::command(QStringLiteral("Files and Folders…"), QStringLiteral("openFiles"));
        m << MenuItem::submenu(QStringLiteral("Permissions"), permissions);

        m << MenuItem::command(QStringLiteral("Start at Login"), QStringLiteral("toggleLogin"), in.loginEnabled);
        m << MenuItem::command(QStringLiteral("Set Up Helper Again…"), QStringLiteral("showSetup"));
    } else {
        m << MenuItem::command(QStringLiteral("Set Up This Mac as a Helper…"), QStringLiteral("showSetup"));
    }

    m << MenuItem::separator();
    m << MenuItem::info(QStringLiteral("Quorvix for Mac ") + in.version);
    m << MenuItem::command(QStringLiteral("Quit Quorvix…"), QStringLiteral("quit"));
    return m;
}

} // namespace qx
