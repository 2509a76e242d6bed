#pragma once

#include <QString>
#include <QStringList>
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

// The hosts the dashboard keeps in its window, in this order: the service's own domain (the host
// of the default service base), the application domain of the web host behind the service's
// older address, the two Planning Center domains, "localhost" and "127.0.0.1". Their sub-domains
// are inside too.
QStringList insideHosts();

// Whether an address belongs to the dashboard: no address, or no host, counts as inside;
// otherwise its host (any letter case) is one of the inside hosts or a sub-domain of one.
bool isInside(const QUrl& url);

// Whether an address means anything outside this page, so the default browser can be handed it:
// not an empty one, and none of the schemes that only name something inside the engine ("about:",
// which the engine also gives a window opened without an address, "javascript:", "data:",
// "blob:").
bool isBrowserAddress(const QUrl& url);

// Whether the engine loads an address itself (web pages, files, and what a page makes of its own:
// "data:", "blob:", "about:", "javascript:"). Anything else ("mailto:", "tel:", a program's own
// scheme) only a program of the desktop can open.
bool engineLoads(const QUrl& url);

} // namespace qx::DashboardRules
