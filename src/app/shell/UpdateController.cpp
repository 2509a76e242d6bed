/*
 * Asks for an update manifest, keeps the answer, and installs straight away when the offer says so
 * and the moment is quiet. With a helper installed, the request carries the configured base and
 * campus; without one, it carries an empty campus and the dashboard's cookies for the base's host.
 * Answers come through callbacks, which hold a QPointer and do nothing once the controller is
 * gone. A successful installation ends in env_.terminate().
 */
#include "app/shell/UpdateController.h"

#include "app/shell/ShellTexts.h"

#include "helper/Paths.h"
#include "platform/UserDefaults.h"
#include "update/UpdateCheck.h"
#include "update/Updater.h"

#include <QPointer>

namespace qx {

namespace {

const QString kAfterUpdate = QStringLiteral("afterUpdate");

} // namespace

// config_ and version_ are references, so the caller's objects have to outlive this controller.
UpdateController::UpdateController(Environment env, const HelperConfig& config, const QString& version, QObject* parent)
    : QObject(parent), env_(std::move(env)), config_(config), version_(version) {}

QString UpdateController::afterUpdateKey() { return kAfterUpdate; }

void UpdateController::checkForUpdate() {
    if (Paths::isInstalled()) {
        askForUpdate(config_.base, UpdateCheck::campusQuery(config_.campus), {});
        return;
    }
    // A computer that only shows the dashboard: the service knows it by the dashboard's login.
    const QUrl base = env_.dashboardBase();
    // The host picks the matching cookies, while the text form loses its trailing slashes: a base
    // ending in "/app//" is sent as "/app".
    const QString host = base.host();
    QString baseText = base.toString(QUrl::FullyEncoded);
    while (baseText.endsWith(QLatin1Char('/')))
        baseText.chop(1);
    QPointer<UpdateController> self(this);
    auto ask = [self, host, baseText](const QList<QNetworkCookie>& all) {
        if (self)
            self->askForUpdate(baseText, QString(), UpdateCheck::cookiesFor(all, host));
    };
    // Without a dashboard host the request still goes out, right away and from an empty cookie
    // list.
    if (env_.dashboard)
        env_.dashboard->dashboardCookies(ask);
    else
        ask({});
}

void UpdateController::askForUpdate(const QString& base, const QString& campus, const QList<QNetworkCookie>& cookies) {
    const std::optional<QUrl> url = UpdateCheck::requestUrl(base, campus, version_);
    if (!url)
        return;
    QPointer<UpdateController> self(this);
    env_.requestManifest(*url, cookies, base, version_, this, [self](const UpdateCheck::Offer& offer) {
        if (!self)
            return;
        self->venueKnown = offer.venueKnown;
        // Both results are stored before the check below, because quietMoment() reads venueKnown
        // and installUpdate() returns early without an update.
        self->update = offer.update;
        if (offer.update.installNow && self->quietMoment())
            self->installUpdate();
    });
}

bool UpdateController::quietMoment() {
    if (env_.setupRunning && env_.setupRunning())
        return false; // quitting for the update would end the installer halfway
    UpdateCheck::Moment m;
    m.dashboardVisible = env_.dashboard && env_.dashboard->dashboardVisible();
    m.installed = Paths::isInstalled();
    m.venueKnown = venueKnown;
    return UpdateCheck::quietMoment(UpdateCheck::at(env_.now(), m));
}

void UpdateController::installUpdate() {
    if (!update)
        return;
    // Read before the installation starts, since the window may have been opened or closed by the
    // time the callback runs.
    const bool dashboardWasVisible = env_.dashboard && env_.dashboard->dashboardVisible();
    QPointer<UpdateController> self(this);
    env_.installUpdate(update->url, update->version, [self, dashboardWasVisible](bool ok) {
        if (!ok || !self)
            return; // the reason is in "updateError" and the update stays offered
        // A dashboard that was open opens again with the new version; a closed one stays closed.
        UserDefaults::setValue(kAfterUpdate, !dashboardWasVisible);
        // Quitting comes after the flag is stored: false for an open dashboard, true for a closed
        // one.
        self->env_.terminate();
    });
}

void UpdateController::openUpdate() {
    const std::optional<QString> error = Updater::lastError();
    const ShellTexts& tx = shellTexts();
    env_.alerts->ask({QString(tx.updateReadyTitle).arg(update ? update->version : QString()),
                      error ? QString(tx.updateFailedText).arg(*error) : QString(tx.updateWaitingText), {}});
}

} // namespace qx
