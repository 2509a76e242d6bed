// The dashboard's cookies as the update check gets them: cookies set in the web engine's store
// reach it, removed ones leave it.
#include "dashboard/DashboardCookies.h"
#include "dashboard/DashboardProfile.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QWebEngineCookieStore>
#include <QWebEnginePage>
#include <QWebEngineProfile>

using namespace qx;
using namespace std::chrono_literals;

namespace {

// Exercises DashboardCookies against a real web engine profile: two cookies go into the store, one
// is removed, and the sorted name@domain lists are compared. The store works asynchronously, so
// namesNow turns one callback answer into a return value by waiting up to 10 s, and the test polls
// it until the expected list appears.
QStringList namesNow(DashboardCookies& cookies) {
    std::optional<QStringList> names;
    cookies.all([&names](const QList<QNetworkCookie>& all) {
        QStringList n;
        for (const QNetworkCookie& c : all)
            n << QString::fromUtf8(c.name()) + QLatin1Char('@') + c.domain();
        n.sort();
        names = n;
    });
    test::waitUntil([&] { return names.has_value(); }, 10s);
    // A missing answer becomes a one-entry placeholder, so it cannot pass for an empty store or
    // for the two cookies awaited.
    return names.value_or(QStringList{QStringLiteral("(no answer)")});
}

QNetworkCookie persistent(const char* name, const char* domain) {
    QNetworkCookie c(name, "v");
    c.setDomain(QString::fromUtf8(domain));
    c.setPath(QStringLiteral("/"));
    // Without an expiration date this would be a session cookie.
    c.setExpirationDate(QDateTime::currentDateTimeUtc().addDays(30));
    return c;
}

} // namespace

TEST(DashboardCookies, FollowsTheStore) {
    QWebEngineProfile* profile = DashboardProfile::create();
    // The store opens with the engine's first page, as it does for the dashboard's.
    auto* page = new QWebEnginePage(profile);
    page->setUrl(QUrl(QStringLiteral("about:blank")));
    DashboardCookies cookies(profile);
    const QUrl origin(QStringLiteral("https://dash.quorvix.test"));
    QWebEngineCookieStore* store = profile->cookieStore();
    store->setCookie(persistent("session", ".quorvix.test"), origin);
    store->setCookie(persistent("other", "dash.quorvix.test"), origin);
    EXPECT_TRUE(test::waitUntil([&] { return namesNow(cookies).size() == 2; }, 15s)) << namesNow(cookies).join(u',').toStdString();
    store->deleteCookie(persistent("other", "dash.quorvix.test"), origin);
    // The exact list also checks that the domain keeps its leading dot.
    EXPECT_TRUE(test::waitUntil([&] { return namesNow(cookies) == QStringList{QStringLiteral("session@.quorvix.test")}; }, 15s))
        << namesNow(cookies).join(u',').toStdString();
    // The page goes first because a profile must outlive its pages.
    delete page;
    delete profile;
}
