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
// removal. With Qt 6.4 that first question goes unanswered for cookies that an earlier run left
// on disk (they reach the copy when the page sets or refreshes them); those set in this run are
// all there.
class DashboardCookies : public QObject {
    Q_OBJECT
public:
    DashboardCookies(QWebEngineProfile* profile, QObject* parent = nullptr);

    // Every cookie, handed to `done` on this object's thread on a later turn of the event loop.
    // The store answers its first request some time after the engine starts, with no sign of when
    // it has finished: the first answers wait until the copy has had loadSettleMs to fill.
    void all(std::function<void(const QList<QNetworkCookie>&)> done);

    static constexpr int loadSettleMs = 2000;

private:
    static QByteArray keyOf(const QNetworkCookie& c);

    QMap<QByteArray, QNetworkCookie> cookies_;
    QElapsedTimer sinceLoad_;
};

} // namespace qx
