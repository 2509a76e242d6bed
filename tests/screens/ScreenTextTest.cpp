// Screen keys and their settings: how many characters of a key count, which key a screen page
// names, and settings entries that keep every key apart whatever its text.
#include "platform/UserDefaults.h"
#include "screens/core/ScreenKeys.h"
#include "screens/core/ScreenSettings.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSettings>
#include <QStandardPaths>

using namespace qx;

TEST(ScreenKeys, ClipCountsUserPerceivedCharacters) {
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467"); // one emoji, 8 code units
    const QString flag = QStringLiteral("\U0001F1E9\U0001F1EA");                          // one flag, 4 code units
    const QString accented = QStringLiteral("e\u0301\u0323");                            // e + two marks
    struct Case {
        const char* what;
        QString text;
        int limit;
        QString expected;
    } cases[] = {
        {"short text stays", QStringLiteral("proj"), 40, QStringLiteral("proj")},
        {"ASCII cut at 40", QStringLiteral("a").repeated(50), 40, QStringLiteral("a").repeated(40)},
        {"exactly 40 stays", QStringLiteral("b").repeated(40), 40, QStringLiteral("b").repeated(40)},
        {"combining marks belong to their letter", accented.repeated(45), 40, accented.repeated(40)},
        {"emoji sequences count as one", family.repeated(41), 40, family.repeated(40)},
        {"flags count as one", QStringLiteral("x") + flag.repeated(45), 40, QStringLiteral("x") + flag.repeated(39)},
        {"display values cut at 80", QStringLiteral("\u00e9").repeated(90), 80, QStringLiteral("\u00e9").repeated(80)},
        {"empty", QString(), 40, QString()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScreenKeys::clip(c.text, c.limit), c.expected) << c.what;
}

TEST(ScreenKeys, KeyOfAScreenPage) {
    struct Case {
        const char* url;
        QString key;
    } cases[] = {
        {"http://h/screens-out?o=stage", QStringLiteral("stage")},
        {"http://h/screens-out", QStringLiteral("proj")},
        {"http://h/screens-out?o=", QStringLiteral("proj")},
        {"http://h/screens-out?o", QStringLiteral("proj")},
        {"http://h/screens-out?x=1&o=side&o=other", QStringLiteral("side")},
        {"http://h/screens-out?o=stage%2Fleft%20%C3%A9", QStringLiteral("stage/left \u00e9")},
        {"http://h/screens-out?o=a+b", QStringLiteral("a+b")},
        {"http://h/screens-out/extra?proj=1", QStringLiteral("proj")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScreenKeys::keyOf(QUrl(QString::fromLatin1(c.url))), c.key) << c.url;

    // A key longer than the bridge uses is cut to it, so the page can address its screen.
    const QString longKey = QStringLiteral("k").repeated(50);
    EXPECT_EQ(ScreenKeys::keyOf(QUrl(QStringLiteral("http://h/screens-out?o=") + longKey)), longKey.left(40));

    EXPECT_TRUE(ScreenKeys::isScreenPage(QUrl(QStringLiteral("http://h/screens-out?o=x"))));
    EXPECT_TRUE(ScreenKeys::isScreenPage(QUrl(QStringLiteral("https://other.example/screens-outside"))));
    EXPECT_FALSE(ScreenKeys::isScreenPage(QUrl(QStringLiteral("http://h/dashboard/screens-out"))));
    EXPECT_FALSE(ScreenKeys::isScreenPage(QUrl(QStringLiteral("http://h/"))));
}

TEST(ScreenSettings, EveryKeyKeepsEntriesOfItsOwnAndComesBackExactly) {
    // Keys the settings file would fold together without escaping: separators, runs and ends of
    // them, the escape character itself and what an escaped separator looks like.
    const QStringList keys = {
        QStringLiteral("proj"),         QStringLiteral("a/b"),         QStringLiteral("a\\b"),
        QStringLiteral("a//b"),         QStringLiteral("/a"),          QStringLiteral("a/"),
        QStringLiteral("a%2Fb"),        QStringLiteral("a%b"),         QStringLiteral("a%5Cb"),
        QStringLiteral("a=b"),          QStringLiteral("a b"),         QStringLiteral(" a"),
        QStringLiteral("Proj"),         QStringLiteral("st\u00e4ge \u821e\u53f0"),
        QStringLiteral("\U0001F3AC"),   QStringLiteral("[General]"),   QStringLiteral("a;b#c"),
        QStringLiteral("\"quoted\""),   QStringLiteral("a\nb"),
    };
    for (int i = 0; i < keys.size(); ++i)
        ASSERT_TRUE(ScreenSettings::store(keys[i], QString::number(i), QStringLiteral("1080p50"),
                                          {QStringLiteral("1080p50")}));
    auto check = [&](QSettings& store, const char* where) {
        for (int i = 0; i < keys.size(); ++i) {
            EXPECT_EQ(store.value(ScreenSettings::displaySetting(keys[i])).toString(), QString::number(i))
                << where << ": " << keys[i].toStdString();
        }
        EXPECT_EQ(store.allKeys().size(), 2 * keys.size()) << where;
    };
    for (int i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(ScreenSettings::saved(keys[i]), QString::number(i)) << keys[i].toStdString();
        EXPECT_EQ(ScreenSettings::savedMode(keys[i]), "1080p50") << "the SDI copy reads the same entry: " << keys[i].toStdString();
    }
    EXPECT_EQ(ScreenSettings::savedMode("never stored"), "1080p5994");

    // As the next launch reads the file: a copy, so no cache of this process answers.
    QSettings live(QStringLiteral("Quorvix"), QStringLiteral("Quorvix"));
    live.sync();
    const QString copy = test::makeTempDir() + QStringLiteral("/copy.conf");
    ASSERT_TRUE(QFile::copy(live.fileName(), copy));
    QSettings fresh(copy, QSettings::IniFormat);
    check(fresh, "read again from the file");
}

TEST(ScreenSettings, NoneRemovesTheDisplayAndKeepsTheMode) {
    const QStringList modes = {QStringLiteral("1080p5994"), QStringLiteral("1080p50")};
    EXPECT_TRUE(ScreenSettings::store(QStringLiteral("proj"), QStringLiteral("dl:Card 1"), QStringLiteral("1080p50"), modes));
    EXPECT_EQ(ScreenSettings::saved(QStringLiteral("proj")), QStringLiteral("dl:Card 1"));
    EXPECT_EQ(UserDefaults::stringValue(ScreenSettings::modeSetting(QStringLiteral("proj"))), "1080p50");
    EXPECT_TRUE(ScreenSettings::isSDI(ScreenSettings::saved(QStringLiteral("proj"))));

    // A mode outside the list: the display is stored, the mode is left as it was.
    EXPECT_TRUE(ScreenSettings::store(QStringLiteral("proj"), QStringLiteral("window"), QStringLiteral("4K120"), modes));
    EXPECT_EQ(ScreenSettings::saved(QStringLiteral("proj")), QStringLiteral("window"));
    EXPECT_EQ(UserDefaults::stringValue(ScreenSettings::modeSetting(QStringLiteral("proj"))), "1080p50");
    EXPECT_FALSE(ScreenSettings::isSDI(ScreenSettings::saved(QStringLiteral("proj"))));

    EXPECT_FALSE(ScreenSettings::store(QStringLiteral("proj"), QStringLiteral("none"), QStringLiteral("1080p5994"), modes));
    EXPECT_EQ(ScreenSettings::saved(QStringLiteral("proj")), std::nullopt);
    EXPECT_EQ(UserDefaults::stringValue(ScreenSettings::modeSetting(QStringLiteral("proj"))), "1080p50")
        << "\"none\" stores nothing, not even the mode";
    EXPECT_FALSE(ScreenSettings::isSDI(std::nullopt));
}

// The mode an SDI copy of a key runs in: the stored one, else the default; another key's entry
// is not its own.
TEST(ScreenSettings, SavedModeIsTheStoredOneOrTheDefault) {
    // Keys of its own: the tests before it in this process store modes for "proj".
    EXPECT_EQ(ScreenSettings::savedMode(QStringLiteral("side")), QStringLiteral("1080p5994"));
    UserDefaults::setValue(QStringLiteral("qxOutMode.side"), QStringLiteral("720p5994"));
    EXPECT_EQ(ScreenSettings::savedMode(QStringLiteral("side")), QStringLiteral("720p5994"));
    EXPECT_EQ(ScreenSettings::savedMode(QStringLiteral("stage")), QStringLiteral("1080p5994"));
}
