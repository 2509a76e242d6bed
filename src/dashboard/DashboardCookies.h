#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QNetworkCookie>
#include <QObject>

#include <functional>

class QWebEngineProfile;

namespace qx {

// The cookies of the dashboard's website data store, for requests the application makes itself
// (the update check). The web engine's cookie store can only report changes, so this keeps a copy:
// it asks the store for every stored cookie once when it is made, then follows each addition and
// removal. With Qt 6.4 that first question is never answered for cookies an earlier run left on
// disk, whenever it is asked: Qt drops the engine's list and waits for a change notification per
// loaded cookie, which this Chromium does not send. Those cookies reach the copy only when the
// page sets or refreshes them; the ones set in this run are all there (docs/architecture.md).
class DashboardCookies : public QObject {
    Q_OBJECT
public:
    DashboardCookies(QWebEngineProfile* profile, QObject* parent = nullptr);

    // Every cookie, handed to `done` on this object's thread on a later turn of the event loop.
    // The first answers wait until the copy is loadSettleMs old, so that what the dashboard's first
    // page load sets or refreshes is in it.
    void all(std::function<void(const QList<QNetworkCookie>&)> done);

    static constexpr int loadSettleMs = 2000;

private:
    static QByteArray keyOf(const QNetworkCookie& c);

    QMap<QByteArray, QNetworkCookie> cookies_;
    QElapsedTimer sinceLoad_;
};

} // namespace qx
