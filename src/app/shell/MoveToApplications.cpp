#include "app/shell/MoveToApplications.h"

#include "app/shell/ShellTexts.h"

#include "platform/AppBundle.h"
#include "platform/UserDefaults.h"

#include <QFileInfo>

namespace qx {

namespace {

const QString kStayPut = QStringLiteral("stayPut");

} // namespace

bool MoveToApplications::offer() {
    namespace Bundle = platform::AppBundle;
    // Only a bundle can be moved; a development build in the build tree never is.
    const std::optional<QString> bundle = env_.runningBundle();
    if (!bundle || Bundle::isInApplicationsFolder(*bundle))
        return false;
    if (UserDefaults::boolValue(kStayPut))
        return false;

    env_.activate();
    const ShellTexts& tx = shellTexts();
    const int answer =
        env_.alerts->ask({QString(tx.moveTitle), QString(tx.moveText), {QString(tx.moveButton), QString(tx.notNow)}});
    if (env_.terminating())
        return false;
    if (answer != 0) {
        UserDefaults::setValue(kStayPut, true);
        return false;
    }

    const QString dest = Bundle::applicationsDestination();
    QString error;
    const QFileInfo existing(dest);
    if ((existing.exists() || existing.isSymLink()) && !Bundle::moveToTrash(dest, &error))
        return moveFailed(error);
    if (!Bundle::copyBundle(*bundle, dest, &error))
        return moveFailed(error);
    // Linux marks no download with a quarantine attribute, so there is nothing to remove.
    env_.reopenLater(dest); // a shell that cannot start is not reported
    env_.terminate();
    return true;
}

bool MoveToApplications::moveFailed(const QString& error) {
    const ShellTexts& tx = shellTexts();
    env_.alerts->ask({QString(tx.moveFailedTitle), QString(tx.moveFailedText).arg(error), {}});
    return false;
}

} // namespace qx
