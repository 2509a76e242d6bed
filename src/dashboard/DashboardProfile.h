#pragma once

#include <QString>

class QObject;
class QWebEngineProfile;

// The dashboard's website data store: one named, disk-backed web-engine profile, so cookies and
// site storage survive restarts and a login to the service lasts. Creating it is what starts the
// web engine, so nothing calls this before the dashboard is first shown.
namespace qx::DashboardProfile {

inline constexpr const char* storageName = "QuorvixDashboard";

// Where the profile keeps its data (cookies, local storage) and its HTTP cache:
// $XDG_DATA_HOME/Quorvix/QtWebEngine/QuorvixDashboard and $XDG_CACHE_HOME/Quorvix/QtWebEngine/...
QString storagePath();
QString cachePath();

// A new profile over that store, with the dashboard's user agent. At most one profile over the
// store may live at a time; the caller deletes it after every page that uses it.
QWebEngineProfile* create(QObject* parent = nullptr);

} // namespace qx::DashboardProfile
