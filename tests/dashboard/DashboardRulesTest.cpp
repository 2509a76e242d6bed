/*
 * Pins down two things: the rules that work on values alone (addresses, hosts, zoom, user agent)
 * and the choice of the dashboard's base address. The rule tests are mostly tables of inputs with
 * expected results, so a new case is one more row. The base address tests read real files and a
 * real user default, so whatever one case leaves behind can reach the next. For that reason
 * prepare() clears and rebuilds that state before dashboardBase() is called on each row of the
 * table.
 */
#include "helper/DashboardBase.h"
#include "dashboard/DashboardRules.h"
#include "platform/UserDefaults.h"
#include "qx/BuildConfig.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

using namespace qx;

namespace {

// The path grows by exactly one component: a trailing slash on the base does not become a double
// slash, an existing path such as /eu is kept, and a query stays behind the new path, so /?lang=de
// becomes /dashboard?lang=de.
TEST(DashboardRules, DashboardAddressAppendsOnePathComponent) {
    const struct {
        const char* base;
        const char* expected;
    } cases[] = {
        {"https://quorvix.app", "https://quorvix.app/dashboard"},
        {"https://quorvix.app/", "https://quorvix.app/dashboard"},
        {"http://127.0.0.1:3000", "http://127.0.0.1:3000/dashboard"},
        {"https://quorvix.app/eu", "https://quorvix.app/eu/dashboard"},
        {"https://quorvix.app/eu/", "https://quorvix.app/eu/dashboard"},
        {"https://quorvix.app/?lang=de", "https://quorvix.app/dashboard?lang=de"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DashboardRules::dashboardAddress(QUrl(c.base)).toString(), c.expected) << c.base;
}

TEST(DashboardRules, OnlyAHostChangeReloads) {
    const struct {
        const char* current;
        const char* next;
        bool changed;
    } cases[] = {
        {"https://quorvix.app", "https://quorvix.app/other/path", false},
        {"https://quorvix.app", "http://quorvix.app", false},
        {"http://127.0.0.1:3000", "http://127.0.0.1:4000", false},
        {"https://quorvix.app", "https://QUORVIX.app", false}, // hosts are case-insensitive
        {"https://quorvix.app", "https://www.quorvix.app", true},
        {"http://127.0.0.1:3000", "http://localhost:3000", true},
        {"", "", false}, // two missing hosts count as equal
        {"file:///tmp/x", "file:///tmp/y", false},
        {"", "https://quorvix.app", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DashboardRules::hostChanged(QUrl(c.current), QUrl(c.next)), c.changed) << c.current << " -> " << c.next;
}

TEST(DashboardRules, InsideHostsAndTheirSubDomains) {
    // List equality covers the order too, so reordering the hosts fails here just as adding or
    // dropping one does.
    EXPECT_EQ(DashboardRules::insideHosts(),
              QStringList({"quorvix.app", "vercel.app", "planningcenteronline.com", "planningcenter.com", "localhost",
                           "127.0.0.1"}));
    const struct {
        const char* url;
        bool inside;
    } cases[] = {
        {"https://quorvix.app/dashboard", true},
        {"https://QUORVIX.App/dashboard", true},
        {"https://eu.quorvix.app/x", true},
        {"https://a.b.quorvix.app", true},
        {"https://tarvel-bridge.vercel.app/", true},
        {"https://services.planningcenteronline.com/plans", true},
        {"https://planningcenter.com", true},
        {"http://localhost:8080/", true},
        {"http://sub.localhost:8080/", true},
        {"http://127.0.0.1:3000/dashboard", true},
        {"https://notquorvix.app", false},
        {"https://quorvix.app.example.com", false},
        {"https://example.com/quorvix.app", false},
        {"http://127.0.0.2/", false},
        {"http://[::1]/", false},
        // Without a host: the window keeps them.
        {"", true},
        {"about:blank", true},
        {"data:text/html,<p>x</p>", true},
        {"blob:https://example.com/0b1c", true},
        {"blob:https://quorvix.app/0b1c", true},
        {"file:///tmp/page.html", true},
        {"ftp://quorvix.app/", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DashboardRules::isInside(QUrl(c.url)), c.inside) << c.url;
    }
}

TEST(DashboardRules, OnlyAddressesThatMeanSomethingOutsideGoToTheBrowser) {
    for (const char* url : {"https://example.com/help", "http://127.0.0.1:3000/x", "mailto:crew@example.com",
                            "file:///tmp/set%20list.pdf"})
        EXPECT_TRUE(DashboardRules::isBrowserAddress(QUrl(url))) << url;
    for (const char* url : {"", "about:blank", "about:blank#blocked", "ABOUT:srcdoc", "javascript:alert(1)",
                            "data:text/html,x", "blob:https://quorvix.app/0b1c"})
        EXPECT_FALSE(DashboardRules::isBrowserAddress(QUrl(url))) << url;
}

TEST(DashboardRules, ZoomStepsStayOnTheGridWithinTheirBounds) {
    double zoom = 1.0;
    // A step is 0.1, so 3.0 is reached after 20 steps and the last 5 must leave it there. Going
    // down, 0.5 is reached after 5 of the 10.
    for (int i = 0; i < 25; ++i)
        zoom = DashboardRules::zoomedIn(zoom);
    EXPECT_DOUBLE_EQ(zoom, 3.0);

    zoom = 1.0;
    for (int i = 0; i < 10; ++i)
        zoom = DashboardRules::zoomedOut(zoom);
    EXPECT_DOUBLE_EQ(zoom, 0.5);

    // Five steps up and five down come back exactly, even from a value the engine returns
    // slightly off the grid.
    zoom = 1.0000000000000002;
    // Each result has to land on a tenth again; otherwise small errors would add up over the ten
    // steps and the way back would miss 1.0.
    for (int i = 0; i < 5; ++i)
        zoom = DashboardRules::zoomedIn(zoom);
    EXPECT_DOUBLE_EQ(zoom, 1.5);
    for (int i = 0; i < 5; ++i)
        zoom = DashboardRules::zoomedOut(zoom);
    EXPECT_DOUBLE_EQ(zoom, 1.0);

    // Less than a full step from a bound, the result is the bound itself: 2.95 + 0.1 would be
    // 3.05, and 0.55 - 0.1 would be 0.45.
    EXPECT_DOUBLE_EQ(DashboardRules::zoomedIn(2.95), 3.0);
    EXPECT_DOUBLE_EQ(DashboardRules::zoomedOut(0.55), 0.5);
}

// An empty version is replaced by 1, so the name never ends in a bare slash. The full user agent
// is the engine's own string, a space, then this name.
TEST(DashboardRules, UserAgentEndsWithTheApplicationName) {
    EXPECT_EQ(DashboardRules::userAgentApplicationName(QStringLiteral("2.4.1")),
              QStringLiteral("Version/18.0 Safari/605.1.15 QuorvixMac/2.4.1"));
    EXPECT_EQ(DashboardRules::userAgentApplicationName(QString()),
              QStringLiteral("Version/18.0 Safari/605.1.15 QuorvixMac/1"));
    EXPECT_EQ(DashboardRules::userAgent(QStringLiteral("Mozilla/5.0 (X11) Chrome/102"), QStringLiteral("3")),
              QStringLiteral("Mozilla/5.0 (X11) Chrome/102 Version/18.0 Safari/605.1.15 QuorvixMac/3"));
}

// --- dashboardBase, on the real helper files and user defaults of the test's home folder ---

struct BaseCase {
    const char* name;
    // When false, prepare() writes no files at all, so envBaseLine and baseFile have no effect.
    bool installed;
    const char* envBaseLine; // TARVEL_BASE_URL line in .env, or null
    const char* baseFile;    // content of .tarvel-base, or null
    const char* setting;     // "dashboardBase", or null when unset
    const char* expected;    // null: defaultServiceBase
};

// Returns void because ASSERT_TRUE needs that. A failed open ends only this helper: the failure is
// recorded, but the caller carries on. The file is flushed and closed when f goes out of scope.
void writeFile(const QString& path, const QByteArray& content) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(content);
}

// Removes the folder and the setting before writing anything, so a row that leaves a source out
// does not inherit it from the row before.
void prepare(const BaseCase& c) {
    const QString dir = test::home() + QStringLiteral("/tarvel-bridge");
    QDir(dir).removeRecursively();
    UserDefaults::remove(QStringLiteral("dashboardBase"));
    if (c.installed) {
        // The folder has to exist first, since opening a QFile for writing does not create missing
        // directories.
        QDir().mkpath(dir);
        writeFile(dir + QStringLiteral("/start.command"), "#!/bin/zsh\n");
        // The other entries are always there, so a base line has to be found among them, and a row
        // without one still has a filled .env.
        QByteArray env = "CAMPUS=north\nROLE=media\n";
        if (c.envBaseLine)
            env += QByteArray(c.envBaseLine) + "\n";
        writeFile(dir + QStringLiteral("/.env"), env);
        if (c.baseFile)
            writeFile(dir + QStringLiteral("/.tarvel-base"), c.baseFile);
    }
    // Null leaves the setting unset, while "" stores an empty string; both are expected to end at
    // the default.
    if (c.setting)
        UserDefaults::setValue(QStringLiteral("dashboardBase"), QString::fromUtf8(c.setting));
}

// Once set up, .tarvel-base beats .env, and .env beats the setting. A set-up folder that names no
// base also hides the setting and gives the default. Only a configured base that is not a usable
// URL lets the setting through, as http//broken does. A setting without a scheme and host, such as
// dashboard.local, is passed over for the default.
TEST(DashboardBase, FollowsConfigurationThenSettingThenDefault) {
    const BaseCase cases[] = {
        {"not set up, no setting", false, nullptr, nullptr, nullptr, nullptr},
        {"not set up, empty setting", false, nullptr, nullptr, "", nullptr},
        {"not set up, setting", false, nullptr, nullptr, "http://127.0.0.1:3000", "http://127.0.0.1:3000"},
        {"not set up, setting not a URL", false, nullptr, nullptr, "not a url", nullptr},
        {"not set up, setting without host", false, nullptr, nullptr, "dashboard.local", nullptr},
        {"not set up, configuration ignored", false, "TARVEL_BASE_URL=http://10.0.0.5:8080", nullptr, nullptr,
         nullptr},
        {"set up, base from .env wins over setting", true, "TARVEL_BASE_URL=http://10.0.0.5:8080", nullptr,
         "http://127.0.0.1:3000", "http://10.0.0.5:8080"},
        {"set up, base file wins", true, "TARVEL_BASE_URL=http://10.0.0.5:8080", "https://eu.quorvix.app\n",
         "http://127.0.0.1:3000", "https://eu.quorvix.app"},
        {"set up, configuration at default", true, nullptr, nullptr, "http://127.0.0.1:3000", nullptr},
        {"set up, configured base not a URL, setting used", true, "TARVEL_BASE_URL=http//broken", nullptr,
         "http://127.0.0.1:3000", "http://127.0.0.1:3000"},
        {"set up, configured base not a URL, no setting", true, "TARVEL_BASE_URL=http:// bad host", nullptr,
         nullptr, nullptr},
    };
    for (const BaseCase& c : cases) {
        prepare(c);
        const QString expected = c.expected ? QString::fromUtf8(c.expected) : QString::fromUtf8(build::defaultServiceBase);
        EXPECT_EQ(dashboardBase().toString(), expected) << c.name;
    }
}

// Does not call prepare(), so it relies on starting with no setting and no configuration that
// would hide one. The second expectation would fail if the first call's result were cached.
TEST(DashboardBase, ReadsAfreshOnEveryCall) {
    EXPECT_EQ(dashboardBase().toString(), QString::fromUtf8(build::defaultServiceBase));
    UserDefaults::setValue(QStringLiteral("dashboardBase"), QStringLiteral("http://localhost:5000"));
    EXPECT_EQ(dashboardBase().toString(), QStringLiteral("http://localhost:5000"));
}

} // namespace
