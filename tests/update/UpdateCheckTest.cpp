// The update check's rules as tables: the version rule, the quiet moment, which cookies go with
// the request, the request's address and what a manifest answer means.
#include "update/UpdateCheck.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>

using namespace qx;
using namespace qx::UpdateCheck;

// Each run of digits is read as a number, so "1.10" is newer than "1.9" because 10 is greater than
// 9, although it sorts first as text. Leading zeros carry no weight: "1.02" and "1.2" are tried
// both ways round and neither is newer. An empty version is older than "1.0" and not newer than
// another empty one.
TEST(VersionRule, DigitsCompareByValue) {
    struct Case {
        const char* a;
        const char* b;
        bool newer;
    } cases[] = {
        {"1.10", "1.9", true},     {"1.9", "1.10", false},   {"2.0", "1.12.3", true}, {"1.12.3", "2.0", false},
        {"1.4", "1.4", false},     {"1.4.1", "1.4", true},   {"1.4", "1.4.0", false}, {"1.02", "1.2", false},
        {"1.2", "1.02", false},    {"10", "9", true},        {"1.0b2", "1.0b10", false}, {"", "1.0", false},
        {"1.0", "", true},         {"", "", false},          {"1.1", "0", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isNewer(QString::fromUtf8(c.a), QString::fromUtf8(c.b)), c.newer) << c.a << " vs " << c.b;
}

// The rows sit on either side of each change of state. Tuesday is quiet up to 16:59, busy from
// 17:00 to 20:59 and quiet again at 21:00. Sunday is still busy at midnight and at 13:59, quiet
// from 14:00 to 16:59, then follows the same evening hours. Saturday turns busy at 16:00 and stays
// so at 23:59.
TEST(QuietMoment, ByDayAndHour) {
    // 2026-03-01 is a Sunday; the 3rd a Tuesday; the 7th a Saturday.
    struct Case {
        int day; // of March 2026
        int hour, minute;
        bool quiet;
    } cases[] = {
        {3, 16, 59, true},  {3, 17, 0, false}, {3, 20, 59, false}, {3, 21, 0, true},  {3, 0, 0, true},
        {1, 13, 59, false}, {1, 14, 0, true},  {1, 16, 59, true},  {1, 17, 0, false}, {1, 20, 59, false},
        {1, 21, 0, true},   {1, 0, 0, false},  {7, 15, 59, true},  {7, 16, 0, false}, {7, 23, 59, false},
        {6, 18, 0, false},  {2, 12, 0, true},
    };
    for (const Case& c : cases) {
        // No time zone is given, so this is local time: the rule is about the wall clock where the
        // program runs.
        const QDateTime t(QDate(2026, 3, c.day), QTime(c.hour, c.minute));
        // The Moment is left at its defaults so that the clock decides. A flag that decided first
        // would give the same answer for every row.
        EXPECT_EQ(quietMoment(at(t, {})), c.quiet) << "March " << c.day << " " << c.hour << ":" << c.minute;
    }
}

// The hour in each of the flag rows argues against the expected answer, which proves that the flag
// decided. A visible dashboard is tried at 10:00 on a Tuesday, quiet by the clock, and still gives
// false; a helper or a known venue is tried at 18:00, busy by the clock, and still gives true. The
// first row sets all three flags, so it also fixes that the dashboard outranks the other two.
TEST(QuietMoment, DashboardHelperAndVenueDecideFirst) {
    const QDateTime busy(QDate(2026, 3, 3), QTime(18, 0)); // Tuesday evening: not quiet by the clock
    const QDateTime quiet(QDate(2026, 3, 3), QTime(10, 0));
    struct Case {
        bool dashboardVisible, installed, venueKnown;
        QDateTime when;
        bool quiet;
    } cases[] = {
        {true, true, true, quiet, false},   // a visible dashboard: never
        {true, false, false, quiet, false},
        {false, true, false, busy, true},   // a helper computer: always
        {false, false, true, busy, true},   // the venue is known: always
        {false, false, false, busy, false},
        {false, false, false, QDateTime(), false}, // no weekday or hour: not quiet
    };
    for (const Case& c : cases) {
        // A new Moment for each row keeps a flag of the previous row from leaking into this one.
        Moment m;
        m.dashboardVisible = c.dashboardVisible;
        m.installed = c.installed;
        m.venueKnown = c.venueKnown;
        EXPECT_EQ(quietMoment(at(c.when, m)), c.quiet)
            << c.dashboardVisible << c.installed << c.venueKnown << " " << c.when.toString().toStdString();
    }
}

// A domain matches when it equals the host or is a tail of it that starts after a dot. "vix.app"
// is a tail of "dash.quorvix.app" too, but the letter before it is "r", so a plain suffix test
// would send the cookie to the wrong site. Every host ends in the empty string, so an empty domain
// and a lone dot need their own refusal.
TEST(CookieDomains, HostAndDomainsAboveIt) {
    struct Case {
        const char* domain;
        const char* host;
        bool sent;
    } cases[] = {
        {"dash.quorvix.app", "dash.quorvix.app", true},  // the host itself
        {".quorvix.app", "dash.quorvix.app", true},      // a parent, with a leading dot
        {"quorvix.app", "dash.quorvix.app", true},       // a parent without the dot
        {".dash.quorvix.app", "dash.quorvix.app", true}, // the host with a leading dot
        {"example.org", "dash.quorvix.app", false},      // unrelated
        {"vix.app", "dash.quorvix.app", false},          // same letters, no dot boundary
        {".vix.app", "dash.quorvix.app", false},
        {"x.dash.quorvix.app", "dash.quorvix.app", false}, // a subdomain of the host
        {"", "dash.quorvix.app", false},
        {".", "dash.quorvix.app", false},
        {"quorvix.app", "", false},
        {"Quorvix.APP", "dash.quorvix.app", true},       // host names ignore case
    };
    for (const Case& c : cases)
        EXPECT_EQ(cookieDomainMatches(QString::fromUtf8(c.domain), QString::fromUtf8(c.host)), c.sent)
            << c.domain << " / " << c.host;
}

TEST(CookieDomains, KeepsOnlyTheMatchingCookies) {
    // All cookies share one value; the name is what tells them apart in the result.
    auto cookie = [](const char* name, const char* domain) {
        QNetworkCookie c(name, "v");
        c.setDomain(QString::fromUtf8(domain));
        return c;
    };
    const QList<QNetworkCookie> kept =
        cookiesFor({cookie("a", "dash.quorvix.app"), cookie("b", ".quorvix.app"), cookie("c", "example.org"),
                    cookie("d", "vix.app")},
                   QStringLiteral("dash.quorvix.app"));
    // An assertion rather than an expectation, because the next lines index the list. The
    // survivors keep the order they were given in.
    ASSERT_EQ(kept.size(), 2);
    EXPECT_EQ(kept[0].name(), "a");
    EXPECT_EQ(kept[1].name(), "b");
}

TEST(RequestUrl, CampusVersionAndInvalidBases) {
    // An empty campus keeps its parameter, as "campus=", instead of dropping it.
    EXPECT_EQ(requestUrl(QStringLiteral("https://quorvix.app"), QString(), QStringLiteral("1.0"))->toString(),
              QStringLiteral("https://quorvix.app/api/mac-app?campus=&have=1.0"));
    EXPECT_EQ(requestUrl(QStringLiteral("http://127.0.0.1:8787"), campusQuery(QStringLiteral("hlw")), QStringLiteral("1.2"))
                  ->toString(QUrl::FullyEncoded),
              QStringLiteral("http://127.0.0.1:8787/api/mac-app?campus=hlw&have=1.2"));
    // A campus cannot add or end parameters of its own.
    const QUrl odd = *requestUrl(QStringLiteral("https://quorvix.app"), campusQuery(QStringLiteral("a&have=9 b/é")),
                                 QStringLiteral("1.0"));
    // The value is compared fully encoded, since the default form of toString() would show the
    // space and the accented letter decoded. "&" becomes %26, "=" becomes %3D, "/" becomes %2F and
    // "é" its two UTF-8 bytes, so "have=9" stays inside the campus value and the only real "have"
    // is 1.0.
    EXPECT_EQ(odd.toString(QUrl::FullyEncoded),
              QStringLiteral("https://quorvix.app/api/mac-app?campus=a%26have%3D9%20b%2F%C3%A9&have=1.0"));
    // A base that is no absolute address yields no URL at all, so callers must test the result
    // before using it.
    EXPECT_FALSE(requestUrl(QStringLiteral("not a url"), QString(), QStringLiteral("1.0")));
    EXPECT_FALSE(requestUrl(QString(), QString(), QStringLiteral("1.0")));
}

TEST(Manifest, UrlRelativeOrAbsolute) {
    struct Case {
        const char* base;
        const char* url;
        const char* expected;
    } cases[] = {
        {"http://127.0.0.1:8787", "/downloads/Quorvix.zip", "http://127.0.0.1:8787/downloads/Quorvix.zip"},
        {"https://quorvix.app", "downloads/Quorvix.zip", "https://quorvix.app/downloads/Quorvix.zip"},
        {"https://quorvix.app/sub", "/d/Q.zip", "https://quorvix.app/d/Q.zip"},
        {"https://quorvix.app", "https://cdn.example.org/Quorvix-2.0.zip", "https://cdn.example.org/Quorvix-2.0.zip"},
    };
    for (const Case& c : cases) {
        const QByteArray body = QByteArray("{\"version\":\"2.0\",\"url\":\"") + c.url + "\"}";
        const auto offer = parseManifest(body, QString::fromUtf8(c.base), QStringLiteral("1.0"));
        ASSERT_TRUE(offer) << c.url;
        EXPECT_EQ(offer->update.url.toString(), QString::fromUtf8(c.expected));
        EXPECT_EQ(offer->update.version, QStringLiteral("2.0"));
        EXPECT_FALSE(offer->update.installNow);
        EXPECT_FALSE(offer->venueKnown);
    }
}

TEST(Manifest, IgnoredAnswers) {
    const char* bodies[] = {
        "",
        "not json",
        "[{\"version\":\"2.0\",\"url\":\"/u.zip\"}]",     // not an object
        "\"2.0\"",
        "{\"url\":\"/u.zip\"}",                             // no version
        "{\"version\":2.0,\"url\":\"/u.zip\"}",             // a number, not a string
        "{\"version\":\"2.0\"}",                            // no url
        "{\"version\":\"2.0\",\"url\":null}",
        "{\"version\":\"1.0\",\"url\":\"/u.zip\",\"venueKnown\":true}", // the same version
        "{\"version\":\"0.9\",\"url\":\"/u.zip\",\"installNow\":true}", // older
        "{\"version\":\"2.0\",\"url\":\"\"}",               // nothing to resolve
        "{\"version\":\"2.0\",\"url\":\"http://[bad\"}",    // not a URL
    };
    // The running version is 1.0, so a body with the string version "2.0" passes the version rule
    // and must be refused for its url. With the same or an older version the whole answer is
    // dropped, including any venueKnown or installNow it carries.
    for (const char* body : bodies)
        EXPECT_FALSE(parseManifest(body, QStringLiteral("https://quorvix.app"), QStringLiteral("1.0"))) << body;
}

TEST(Manifest, FlagsAreTrueOnlyAsBooleans) {
    struct Case {
        const char* flags;
        bool installNow, venueKnown;
    } cases[] = {
        {"", false, false},
        {",\"installNow\":true,\"venueKnown\":true", true, true},
        {",\"installNow\":\"true\",\"venueKnown\":1", false, false},
        {",\"installNow\":false,\"venueKnown\":true,\"extra\":[1]", false, true},
    };
    for (const Case& c : cases) {
        // Each flags fragment starts with its own comma, so an empty one still leaves valid JSON.
        const QByteArray body = QByteArray("{\"version\":\"1.1\",\"url\":\"/u.zip\"") + c.flags + "}";
        const auto offer = parseManifest(body, QStringLiteral("https://quorvix.app"), QStringLiteral("1.0"));
        // A flag of the wrong type, such as "true" in quotes or the number 1, counts as false but
        // does not spoil the offer, and unknown keys are ignored.
        ASSERT_TRUE(offer) << body.constData();
        EXPECT_EQ(offer->update.installNow, c.installNow) << c.flags;
        EXPECT_EQ(offer->venueKnown, c.venueKnown) << c.flags;
    }
}
