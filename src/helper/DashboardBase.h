#pragma once

#include <QString>
#include <QUrl>

namespace qx {

// The base address of the dashboard, computed afresh on each call: the helper configuration's
// base on a computer that is set up as a helper, otherwise the "dashboardBase" user default, and
// the build's default service base when neither gives a usable address. Also used by the update
// check on computers that only show the dashboard.
QUrl dashboardBase();

// The decision behind dashboardBase(), on plain values: `configBase` is read only when
// `installed`; `setting` is the "dashboardBase" user default ("" when unset).
QUrl chooseDashboardBase(bool installed, const QString& configBase, const QString& setting);

// Whether a configured or administrator-set base can be loaded as the dashboard's base: an
// absolute http or https URL with a host.
bool isUsableBase(const QUrl& url);

} // namespace qx
