#pragma once

#include <QString>
#include <QUrl>

// The decisions of the dashboard window that need no window: where the page lives, when a new
// base means a new page, the zoom steps and the user agent's application name. Kept apart from the
// widget so tests drive them without a web engine.
namespace qx::DashboardRules {

// The dashboard page of a service base: the base with the path component "dashboard" appended
// ("https://host" and "https://host/" give "https://host/dashboard", "https://host/sub" gives
// "https://host/sub/dashboard"). Query and port of the base are kept.
QUrl dashboardAddress(const QUrl& base);

// Whether a new base needs the page loaded again: only a change of host does (two missing hosts
// are equal); a different path, port or scheme keeps the page.
bool hostChanged(const QUrl& current, const QUrl& next);

inline constexpr double zoomStep = 0.1;
inline constexpr double minZoom = 0.5;
inline constexpr double maxZoom = 3.0;

// The page zoom after one "Zoom In" / "Zoom Out" from `current`, within [minZoom, maxZoom].
// The engine hands the zoom back through a logarithmic zoom level, so `current` may be off by a
// hair (1.2000000000000002); it is rounded to hundredths first so the steps stay on the 0.1 grid.
double zoomedIn(double current);
double zoomedOut(double current);

// The text the dashboard appends to the engine's standard user agent:
// "Version/18.0 Safari/605.1.15 QuorvixMac/" + the application's short version ("1" when none).
QString userAgentApplicationName(const QString& shortVersion);

// The standard user agent with the application name appended after one space.
QString userAgent(const QString& standardAgent, const QString& shortVersion);

// Whether a configured or administrator-set base can be loaded as the dashboard's base: an
// absolute http or https URL with a host.
bool isUsableBase(const QUrl& url);

} // namespace qx::DashboardRules
