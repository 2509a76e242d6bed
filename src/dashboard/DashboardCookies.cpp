/*
 * Mirrors the web engine's cookie store in a map fed by its signals, and answers requests from
 * that map.
 */
#include "dashboard/DashboardCookies.h"

#include <QPointer>
#include <QTimer>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>

namespace qx {

DashboardCookies::DashboardCookies(QWebEngineProfile* profile, QObject* parent) : QObject(parent) {
    QWebEngineCookieStore* store = profile->cookieStore();
    connect(store, &QWebEngineCookieStore::cookieAdded, this,
            [this](const QNetworkCookie& c) { cookies_.insert(keyOf(c), c); });
    connect(store, &QWebEngineCookieStore::cookieRemoved, this,
            [this](const QNetworkCookie& c) { cookies_.remove(keyOf(c)); });
    // Asked only after both signals are connected, so no cookie reported by the load is missed.
    store->loadAllCookies();
    sinceLoad_.start();
}

QByteArray DashboardCookies::keyOf(const QNetworkCookie& c) {
    // A cookie is one per name, domain and path, as in the store.
    return c.name() + '\n' + c.domain().toUtf8() + '\n' + c.path().toUtf8();
}

void DashboardCookies::all(std::function<void(const QList<QNetworkCookie>&)> done) {
    // Asked 500 ms after construction, this waits 1500 ms; from 2000 ms on it waits 0, which still
    // goes through the event loop.
    const qint64 wait = qMax<qint64>(0, loadSettleMs - sinceLoad_.elapsed());
    QPointer<DashboardCookies> self(this);
    QTimer::singleShot(int(wait), this, [self, done = std::move(done)] {
        if (self)
            done(self->cookies_.values());
    });
}

} // namespace qx
