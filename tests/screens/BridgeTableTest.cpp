// The screens bridge's message table, driven without web views: what each message is answered
// and what it does to the screens and the saved assignments.
#include "platform/UserDefaults.h"
#include "screens/core/BridgeTrust.h"
#include "screens/core/ScreenSettings.h"
#include "screens/core/ScreensBridge.h"

#include <gmock/gmock.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace qx;

namespace {

// Screens that record what the bridge asks of them; assignments go to the real settings, as the
// output windows' do.
class FakeScreens : public ScreensBridge::Host {
public:
    // openKeys hands this back unchanged. Tests fill it by hand, close takes keys out of it and
    // assign never adds one, so assigning a screen here does not open it.
    QStringList open;
    QList<QVariantMap> displayList{{{"id", "1"}, {"name", "L"}, {"w", 1920}, {"h", 1080}, {"main", true}, {"dashboard", true}}};
    // One string per call, in call order, so an empty list proves that no such call was made.
    QStringList assigned, closed, revealed;
    QList<std::pair<QString, SDIStatus>> running;
    // Gets an entry for each savedMode call, repeats included, and a test that calls savedMode
    // itself adds to it as well.
    QStringList modeLookups;

    QStringList openKeys() const override { return open; }
    QList<QVariantMap> displays() const override { return displayList; }
    // The log gets "key=display", with "@mode" added only when a mode was passed: "proj=2@1080p50"
    // against "proj=2". An absent mode can therefore be told from a given one. The log is written
    // before the store, so it shows what was asked, not what was kept.
    void assign(const QString& key, const QString& display, const std::optional<QString>& mode) override {
        assigned << key + "=" + display + (mode ? "@" + *mode : QString());
        // Writing to the real settings lets the tests read the result back through
        // ScreenSettings::saved.
        ScreenSettings::store(key, display, mode, sdiModes());
    }
    // A key that is not open is still logged, but removeAll then finds nothing and the open list
    // stays as it was.
    void close(const QString& key) override {
        closed << key;
        open.removeAll(key);
    }
    // An absent member is logged as "-", which keeps it apart from an empty string. The answer
    // depends on the name alone, so a message chooses the "found" it gets back by having a name or
    // not.
    bool reveal(const std::optional<QString>& lib, const std::optional<QString>& name,
                const std::optional<QString>& path) override {
        revealed << lib.value_or("-") + "|" + name.value_or("-") + "|" + path.value_or("-");
        return name.has_value();
    }
    QList<SDIDevice> sdiDevices() const override { return {{"Card", "Duo", 3, false}}; }
    QStringList sdiModes() const override { return {"1080p5994", "1080p50"}; }
    // The interface makes this method const, so the log needs the cast. That is allowed because
    // the fixture's object is not itself const. With no mode stored it falls back to 1080p5994, so
    // that answer means "nothing kept" in the tests, while 1080p50 can only come from the
    // settings.
    QString savedMode(const QString& key) const override {
        const_cast<FakeScreens*>(this)->modeLookups << key;
        const QString m = UserDefaults::stringValue(ScreenSettings::modeSetting(key));
        return m.isEmpty() ? QStringLiteral("1080p5994") : m;
    }
    QList<std::pair<QString, SDIStatus>> sdiStatus() override { return running; }
    std::optional<QString> driverVersion() const override { return std::nullopt; }
};

// A QJsonDocument holds an array or an object at its top level, never a bare value, so the text is
// wrapped in brackets and the first element taken out again: 42 is parsed as [42] and comes back
// as the number 42. Text that does not parse fails the test without ending it, and the result is
// then undefined.
QJsonValue json(const char* text) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray("[") + text + "]", &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text;
    return doc.array().first();
}

// Gives the inside of a JSON array without its brackets: keys(3) is "k0","k1","k2", quotes
// included. The numbers start at 0, so keys(25) ends at k24.
QString keys(int n, const QString& prefix = "k") {
    QStringList list;
    for (int i = 0; i < n; ++i)
        list << "\"" + prefix + QString::number(i) + "\"";
    return list.join(",");
}

// Each test gets new screens and a new bridge. The bridge is built on a reference to the screens,
// so they must stay declared before it: members are built in that order and destroyed in reverse.
// Saved assignments live outside the fixture, and nothing here clears them.
struct Fixture : ::testing::Test {
    FakeScreens screens;
    ScreensBridge bridge{screens};
    ScreensBridge::Reply post(const QString& body) { return bridge.handle(json(body.toUtf8().constData())); }
    // For messages that should succeed. An error fails the test but does not end it, and a reply
    // that is no object comes back as an empty one, so the caller's own checks still run.
    QJsonObject value(const QString& body) {
        const auto r = post(body);
        EXPECT_EQ(r.error, "") << body.toStdString();
        return r.value.toObject();
    }
};

} // namespace

using ScreensBridgeTable = Fixture;

// Members of the wrong type are not converted: a numeric key or display counts as missing, just
// like an empty key. Action names are matched with their case, so "Assign" is unknown even with a
// good key and display.
TEST_F(ScreensBridgeTable, ErrorsChangeNothing) {
    struct Case {
        const char* body;
        const char* error;
    } cases[] = {
        {"\"list\"", "bad message"},
        {"[\"list\"]", "bad message"},
        {"null", "bad message"},
        {"42", "bad message"},
        {"{}", "bad message"},
        {"{\"action\": 5}", "bad message"},
        {"{\"action\": [\"list\"]}", "bad message"},
        {"{\"action\": \"assign\", \"display\": \"window\"}", "missing key"},
        {"{\"action\": \"assign\", \"key\": \"\", \"display\": \"window\"}", "missing key"},
        {"{\"action\": \"assign\", \"key\": \"proj\"}", "missing key"},
        {"{\"action\": \"assign\", \"key\": \"proj\", \"display\": 1}", "missing key"},
        {"{\"action\": \"assign\", \"key\": 7, \"display\": \"window\"}", "missing key"},
        {"{\"action\": \"Assign\", \"key\": \"proj\", \"display\": \"window\"}", "unknown action"},
        {"{\"action\": \"delete\", \"key\": \"proj\"}", "unknown action"},
    };
    // With proj open, a rejected message that names it has a real screen it could wrongly close.
    screens.open = {"proj"};
    for (const Case& c : cases) {
        const auto reply = post(c.body);
        EXPECT_EQ(reply.error, c.error) << c.body;
        EXPECT_TRUE(reply.value.isUndefined() || reply.value.isNull()) << c.body;
    }
    // Checked once after the whole table: a stray call from any one case would have left its entry
    // in these logs.
    EXPECT_TRUE(screens.assigned.isEmpty());
    EXPECT_TRUE(screens.closed.isEmpty());
    EXPECT_EQ(ScreenSettings::saved("proj"), std::nullopt);
}

// QJsonObject::keys() is sorted, so the expected names are in alphabetical order. This check also
// proves that the empty sections are present, which the ones below cannot, since toArray() and
// toObject() turn a missing member into an empty one too.
TEST_F(ScreensBridgeTable, ListWithNothingOpenOrRunning) {
    const QJsonObject list = value(R"({"action": "list"})");
    EXPECT_EQ(list.keys(), QStringList({"desktopVideo", "displays", "modes", "open", "saved", "sdi", "sdiModes", "sdiStatus"}));
    EXPECT_EQ(list["open"].toArray(), QJsonArray());
    EXPECT_EQ(list["saved"].toObject(), QJsonObject());
    EXPECT_EQ(list["modes"].toObject(), QJsonObject());
    EXPECT_EQ(list["sdiStatus"].toObject(), QJsonObject());
    // A missing member would be undefined, for which isNull() is false, so the member has to be
    // there and hold null.
    EXPECT_TRUE(list["desktopVideo"].isNull());
    EXPECT_EQ(list["displays"].toArray().size(), 1);
    EXPECT_EQ(list["displays"][0]["dashboard"], true);
    EXPECT_EQ(list["sdi"].toArray(), QJsonArray({QJsonObject{{"id", "dl:Card"}, {"name", "Card"}, {"model", "Duo"}}}))
        << "devices are reduced to id, name and model";
    EXPECT_EQ(list["sdiModes"].toArray(), QJsonArray({"1080p5994", "1080p50"}));
}

// Of k0 to k24 the reply covers k0 to k19. "modes" has an entry for each of those, with the
// default where none is stored, while "saved" holds only assigned keys, here just k3.
TEST_F(ScreensBridgeTable, ListReportsTheFirstTwentyKeys) {
    ScreenSettings::store("k3", "window", QString("1080p50"), screens.sdiModes());
    ScreenSettings::store("k22", "window", std::nullopt, screens.sdiModes());
    const QJsonObject list = value(QString(R"({"action": "list", "keys": [%1]})").arg(keys(25)));
    EXPECT_EQ(list["modes"].toObject().size(), 20);
    EXPECT_EQ(list["modes"]["k3"], "1080p50");
    EXPECT_EQ(list["modes"]["k19"], "1080p5994");
    EXPECT_TRUE(list["modes"]["k20"].isUndefined());
    EXPECT_EQ(list["saved"].toObject(), QJsonObject({{"k3", "window"}})) << "k22 is past the first 20";
    // The five keys past the limit are not even looked up.
    EXPECT_EQ(screens.modeLookups.size(), 20);
}

// One bad element discards the whole array. Had "proj" been kept from ["proj", 3], stage would be
// missing from the modes below.
TEST_F(ScreensBridgeTable, ListKeysThatAreNoArrayOfStringsMeanTheOpenWindows) {
    screens.open = {"proj", "stage"};
    ScreenSettings::store("stage", "window", std::nullopt, screens.sdiModes());
    for (const char* body : {R"({"action": "list", "keys": "proj"})", R"({"action": "list", "keys": ["proj", 3]})",
                             R"({"action": "list", "keys": {"proj": 1}})"}) {
        const QJsonObject list = value(body);
        EXPECT_EQ(list["open"].toArray(), QJsonArray({"proj", "stage"})) << body;
        EXPECT_EQ(list["modes"].toObject().keys(), QStringList({"proj", "stage"})) << body;
        EXPECT_EQ(list["saved"].toObject(), QJsonObject({{"stage", "window"}})) << body;
    }
}

// Unlike assign, list does not shorten keys. The 50-character key gets its own entry in "modes"
// but nothing in "saved", although its first 40 characters are a stored key.
TEST_F(ScreensBridgeTable, ListLooksKeysUpAsSent) {
    const QString long50 = QString(50, 'x');
    ScreenSettings::store(long50.left(40), "7", std::nullopt, screens.sdiModes());
    ScreenSettings::store("a", "window", std::nullopt, screens.sdiModes());
    const QJsonObject list =
        value(QString(R"({"action": "list", "keys": ["a", "a", "%1", "%2"]})").arg(long50, long50.left(40)));
    EXPECT_EQ(list["modes"].toObject().keys(), QStringList({"a", long50.left(40), long50})); // sorted
    EXPECT_EQ(list["saved"].toObject(), QJsonObject({{"a", "window"}, {long50.left(40), "7"}}))
        << "a key longer than any stored one has nothing saved";
    // The repeated "a" is looked up twice but fills one member of the reply: four lookups, three
    // keys.
    EXPECT_EQ(screens.modeLookups, QStringList({"a", "a", long50, long50.left(40)}));
}

TEST_F(ScreensBridgeTable, ListCarriesEveryRunningOutputsStatus) {
    // The frame count of 2^40 does not fit in 32 bits, where it would be cut to 0, yet a double
    // still holds it exactly.
    screens.running = {{"proj", {"dl:Card", "1080p50", std::uint64_t(1) << 40, 50, true, std::nullopt}},
                       {"side", {"dl:Card", "1080p50", 0, 0, false, QStringLiteral("busy")}}};
    const QJsonObject list = value(R"({"action": "list", "keys": ["proj"]})");
    EXPECT_EQ(list["sdiStatus"].toObject().keys(), QStringList({"proj", "side"})) << "not only the reported keys";
    EXPECT_EQ(list["sdiStatus"]["proj"]["frames"].toInteger(), qint64(1) << 40);
    EXPECT_EQ(list["sdiStatus"]["side"]["error"], "busy");
}

// The limits are 40 characters for the key and 80 for the display, so 50 p's and 90 d's lose ten
// each. Too long a value is shortened without an error.
TEST_F(ScreensBridgeTable, AssignCutsKeyAndDisplay) {
    const QString key50 = QString(50, 'p');
    const QString display90 = QString(90, 'd');
    EXPECT_EQ(value(QString(R"({"action": "assign", "key": "%1", "display": "%2", "mode": "1080p50"})").arg(key50, display90)),
              QJsonObject({{"ok", true}}));
    EXPECT_EQ(screens.assigned, QStringList({key50.left(40) + "=" + display90.left(80) + "@1080p50"}));
    // Another key that agrees in its first 40 characters is the same screen.
    EXPECT_EQ(ScreenSettings::saved(key50.left(40) + "other"), std::nullopt);
    // Only assign shortens a key. ScreenSettings::saved looks for exactly the key it is given, so
    // it must be asked for the 40 characters that were stored.
    EXPECT_EQ(ScreenSettings::saved(key50.left(40)), display90.left(80));
    // These 42 characters are cut to the same 40, so this replaces the display saved above with
    // "window".
    value(QString(R"({"action": "assign", "key": "%1zz", "display": "window", "mode": 5})").arg(key50.left(40)));
    EXPECT_EQ(screens.assigned.last(), key50.left(40) + "=window") << "a mode of another type counts as absent";
    EXPECT_EQ(ScreenSettings::saved(key50.left(40)), "window");

    // A mode outside the list: {"ok": true}, the display saved, the mode not.
    EXPECT_EQ(value(R"({"action": "assign", "key": "stage", "display": "2", "mode": "4K"})"), QJsonObject({{"ok", true}}));
    EXPECT_EQ(ScreenSettings::saved("stage"), "2");
    // The fake reads the real setting, so getting the default shows that 4K was not stored.
    EXPECT_EQ(screens.savedMode("stage"), "1080p5994");
}

// Close needs no key, where assign would answer "missing key".
TEST_F(ScreensBridgeTable, CloseAnswersOkWhetherOrNotTheScreenIsOpen) {
    screens.open = {"proj"};
    EXPECT_EQ(value(R"({"action": "close", "key": "stage"})"), QJsonObject({{"ok", true}}));
    EXPECT_EQ(value(R"({"action": "close"})"), QJsonObject({{"ok", true}}));
    // Checked before proj is closed, to show that the two messages above left it open.
    EXPECT_EQ(screens.open, QStringList({"proj"}));
    EXPECT_EQ(value(R"({"action": "close", "key": "proj"})"), QJsonObject({{"ok", true}}));
    EXPECT_EQ(screens.open, QStringList());
}

// A number or an array reaches the screens as absent, not as text, and the message still succeeds.
// The path arrives as it was sent, with its "~" in place.
TEST_F(ScreensBridgeTable, RevealPassesOnlyStringMembers) {
    EXPECT_EQ(value(R"({"action": "reveal", "lib": "Sunday", "name": "Opener", "path": 3})"), QJsonObject({{"found", true}}));
    EXPECT_EQ(value(R"({"action": "reveal", "lib": ["x"], "path": "~/a.pro"})"), QJsonObject({{"found", false}}));
    EXPECT_EQ(screens.revealed, QStringList({"Sunday|Opener|-", "-|-|~/a.pro"}));
}

// Who may use the bridge: the origin of the dashboard's base, and the service's own domain over
// https; the other hosts the dashboard window keeps pages on do not qualify.
TEST(BridgeTrust, TheDashboardsOwnOriginAndTheServicesDomainOverHttps) {
    struct Case {
        const char* page;
        const char* base;
        bool trusted;
    } cases[] = {
        // A dashboard on the crew's own server, and what else shares its host.
        {"http://192.168.1.20:3000/dashboard", "http://192.168.1.20:3000", true},
        {"HTTP://192.168.1.20:3000/screens-out?o=proj", "http://192.168.1.20:3000/", true},
        {"http://192.168.1.20:3001/dashboard", "http://192.168.1.20:3000", false},
        {"https://192.168.1.20:3000/dashboard", "http://192.168.1.20:3000", false},
        {"http://192.168.1.21:3000/dashboard", "http://192.168.1.20:3000", false},
        {"http://sub.192.168.1.20:3000/", "http://192.168.1.20:3000", false},
        // Default ports written or not.
        {"http://crew.example:80/dashboard", "http://crew.example", true},
        {"https://crew.example/dashboard", "https://crew.example:443/base", true},
        {"http://Crew.Example/dashboard", "http://crew.example", true},
        // The service's own domain over https, whatever the base, with its sub-domains.
        {"https://quorvix.app/dashboard", "http://192.168.1.20:3000", true},
        {"https://eu.quorvix.app/dashboard", "https://quorvix.app", true},
        {"https://a.b.QUORVIX.app/x", "http://127.0.0.1:3000", true},
        {"http://quorvix.app/dashboard", "https://quorvix.app", false},
        {"https://quorvix.app:8443/dashboard", "https://quorvix.app", false},
        {"https://notquorvix.app/", "https://quorvix.app", false},
        {"https://quorvix.app.example.com/", "https://quorvix.app", false},
        // The other inside hosts of the window are not the dashboard.
        {"https://crew.vercel.app/dashboard", "https://quorvix.app", false},
        {"https://vercel.app/dashboard", "https://quorvix.app", false},
        {"https://services.planningcenteronline.com/", "https://quorvix.app", false},
        {"https://planningcenter.com/", "https://quorvix.app", false},
        {"http://localhost:3000/dashboard", "http://192.168.1.20:3000", false},
        {"http://127.0.0.1:3000/dashboard", "https://quorvix.app", false},
        // ... unless the base itself is that origin.
        {"https://crew.vercel.app/dashboard", "https://crew.vercel.app", true},
        {"http://localhost:3000/dashboard", "http://localhost:3000", true},
        {"http://127.0.0.1:3000/dashboard", "http://localhost:3000", false},
        // Pages without an origin of their own, even on the base's host.
        {"blob:http://127.0.0.1:3000/0b1c", "http://127.0.0.1:3000", false},
        {"data:text/html,<p>x</p>", "http://127.0.0.1:3000", false},
        {"about:blank", "http://127.0.0.1:3000", false},
        {"", "", false},
        {"file:///tmp/dashboard", "file:///tmp", false},
        {"ftp://192.168.1.20/", "ftp://192.168.1.20", false},
    };
    // QUrl lower-cases scheme and host as it parses, and reports port -1 when none is written, so
    // ":80" and no port look different until the default is filled in. A blob address has no host
    // of its own in a QUrl: the inner address is just its path.
    for (const Case& c : cases)
        EXPECT_EQ(BridgeTrust::mayUse(QUrl(c.page), QUrl(c.base)), c.trusted) << c.page << " on base " << c.base;
}
