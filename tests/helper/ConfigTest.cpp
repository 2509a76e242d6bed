// Paths and the helper configuration files, read through the real files in a temporary home.
#include "TestEnv.h"
#include "helper/HelperConfig.h"
#include "helper/Paths.h"
#include "helper/TextLines.h"
#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <pwd.h>
#include <unistd.h>

using namespace qx;

namespace {

using qx::test::writeFile;

// Replaces the whole .env, then reads the configuration afresh. Anything a test wrote to the base
// file stays in force.
HelperConfig loadWithEnv(const QByteArray& env) {
    writeFile(Paths::envFile(), env);
    return HelperConfig::load();
}

} // namespace

TEST(Paths, DefaultHelperDirIsTarvelBridgeInHome) {
    EXPECT_EQ(Paths::home(), test::home());
    EXPECT_EQ(Paths::helperDir(), test::home() + "/tarvel-bridge");
    EXPECT_EQ(Paths::startScript(), test::home() + "/tarvel-bridge/start.command");
    EXPECT_EQ(Paths::envFile(), test::home() + "/tarvel-bridge/.env");
    EXPECT_EQ(Paths::logFile(), test::home() + "/tarvel-bridge/helper.log");
}

// The home folder is determined once per process, and each test case runs in a process of its
// own: these cases change HOME before anything asks for it.
TEST(Paths, HomeWithoutHomeVariableIsTheAccountsHomeFolder) {
    // The expected folder comes from the account database, the source left once HOME is gone. It
    // is cleaned because an entry may end in a slash, and the joined path below is cleaned too,
    // since an account at "/" would otherwise give "//tarvel-bridge".
    const passwd* account = ::getpwuid(::getuid());
    ASSERT_NE(account, nullptr);
    const QString expected = QDir::cleanPath(QFile::decodeName(account->pw_dir));
    qunsetenv("HOME");
    EXPECT_EQ(Paths::home(), expected);
    EXPECT_EQ(Paths::helperDir(), QDir::cleanPath(expected + "/tarvel-bridge"));
}

// Plain joining of "/" and "/tarvel-bridge" would give two slashes. The same trap lies in
// expanding "~/bridge" and in a helperDir that is itself "/", so the three ways are checked.
TEST(Paths, HomeAtTheRootGivesSingleSlashPaths) {
    qputenv("HOME", "/");
    EXPECT_EQ(Paths::home(), "/");
    EXPECT_EQ(Paths::helperDir(), "/tarvel-bridge");
    EXPECT_EQ(Paths::logFile(), "/tarvel-bridge/helper.log");
    UserDefaults::setValue("helperDir", "~/bridge");
    EXPECT_EQ(Paths::startScript(), "/bridge/start.command");
    UserDefaults::setValue("helperDir", "/");
    EXPECT_EQ(Paths::envFile(), "/.env");
}

// The setting changes within one process and the next call must follow it, unlike the home folder.
// A trailing slash is dropped, a relative path is taken from the current directory, and an empty
// setting counts as none.
TEST(Paths, HelperDirSettingIsReadOnEveryCall) {
    const struct {
        QString setting;
        QString expected;
    } cases[] = {
        {"~/bridge", test::home() + "/bridge"},          {"~", test::home()},
        {"~/bridge/", test::home() + "/bridge"},         {"/srv/helper", "/srv/helper"},
        {"~other/x", QDir::currentPath() + "/~other/x"}, // only "~" and "~/" expand
        {"", test::home() + "/tarvel-bridge"},
    };
    for (const auto& c : cases) {
        UserDefaults::setValue("helperDir", c.setting);
        EXPECT_EQ(Paths::helperDir(), c.expected) << c.setting.toStdString();
        EXPECT_EQ(Paths::startScript(), c.expected + "/start.command") << c.setting.toStdString();
    }
}

// Walks through neither file, the script alone, .env alone and then both, so a check that looked
// at just one of them fails at some step. The files are empty because their contents play no part.
TEST(Paths, IsInstalledNeedsBothStartScriptAndEnv) {
    EXPECT_FALSE(Paths::isInstalled()); // no helper directory at all
    writeFile(Paths::startScript(), "");
    EXPECT_FALSE(Paths::isInstalled());
    QFile::remove(Paths::startScript());
    writeFile(Paths::envFile(), "");
    EXPECT_FALSE(Paths::isInstalled());
    writeFile(Paths::startScript(), "");
    EXPECT_TRUE(Paths::isInstalled());
    // Existence only: a folder named .env counts too.
    QFile::remove(Paths::envFile());
    QDir().mkpath(Paths::envFile());
    EXPECT_TRUE(Paths::isInstalled());
}

TEST(HelperConfig, MissingFilesGiveDefaults) {
    const HelperConfig c = HelperConfig::load();
    EXPECT_EQ(c.campus, "");
    EXPECT_EQ(c.role, "media");
    EXPECT_EQ(c.venue, "");
    EXPECT_EQ(c.base, QString::fromUtf8(build::defaultServiceBase));
    EXPECT_EQ(c.panelPort, 7700);
    // Loading without files must equal a default-built value, so the defaults of the struct and
    // those of the loader cannot drift apart.
    EXPECT_TRUE(c == HelperConfig{});
}

// The member defaults are what an untouched configuration holds, so a case spells out its fields
// just as far as the last one it changes. A case with a name and a text alone expects the text to
// have no effect.
struct EnvCase {
    const char* name;
    QByteArray env;
    QString campus = "";
    QString role = "media";
    QString venue = "";
    QString base = QString::fromUtf8(build::defaultServiceBase);
    qint64 port = 7700;
};

// Leading = signs are skipped and the next one splits key from value, so "===CAMPUS=hlw" sets hlw
// while "CAMPUS==x" sets "=x". Spaces and both kinds of quote are then stripped from the ends of
// the value in any mix, but tabs stay. A line with nothing after = is ignored, whereas an empty
// quoted value does take effect: it empties the campus and turns the role back to media.
TEST(HelperConfig, EnvGrammar) {
    // Refused values differ by key. A bad port puts back the default, so 9000 followed by 80a
    // gives 7700, while a bad base address leaves the earlier one standing. Ports are checked as
    // signed 64-bit numbers, not as usable ports, so -1 and 70000 pass. One undecodable byte
    // discards the whole text, including the good CAMPUS line before it. The literal with \xa0 is
    // split before CAMPUS because C is a hex digit and would be read as part of the escape.
    const EnvCase cases[] = {
        {"spaces around key, quotes round value", "CAMPUS = \"hlw\"\n", "hlw"},
        {"single quotes", "VENUE='Main Hall'\n", "", "media", "Main Hall"},
        {"comment stays part of value", "VENUE='Main Hall' # east\n", "", "media", "Main Hall' # east"},
        {"mixed quotes and spaces trimmed", "VENUE= \"' Hall \"'\" \n", "", "media", "Hall"},
        {"inner quotes stay", "VENUE=a\"b'c\n", "", "media", "a\"b'c"},
        {"tabs in value are kept", "VENUE=\tHall\t\n", "", "media", "\tHall\t"},
        {"tabs and unicode spaces round key trimmed",
         "\t\xc2\xa0"
         "CAMPUS\t=brk\n",
         "brk"},
        {"nothing after = is ignored", "ROLE=foh\nROLE=\n", "", "foh"},
        {"empty quoted role resets to media", "ROLE=foh\nROLE=\"\"\n", "", "media"},
        {"leading = skipped", "=CAMPUS=hlw\n", "hlw"},
        {"several leading =", "===CAMPUS=hlw\n", "hlw"},
        {"second = belongs to value", "CAMPUS==x\n", "=x"},
        {"unknown key", "OTHER=a=b\n"},
        {"only = before text", "=hlw\n"},
        {"no =", "CAMPUS\n"},
        {"keys are case-sensitive", "campus=hlw\n"},
        {"export prefix matches nothing", "export CAMPUS=hlw\n"},
        {"comment line matches nothing", "#CAMPUS=hlw\n"},
        {"later line wins", "CAMPUS=hlw\nCAMPUS=brk\n", "brk"},
        {"empty campus after quotes", "CAMPUS=hlw\nCAMPUS=''\n", ""},
        {"port", "LOCAL_PANEL_PORT=8080\n", "", "media", "", QString::fromUtf8(build::defaultServiceBase),
         8080},
        {"port with plus", "LOCAL_PANEL_PORT=+8080\n", "", "media", "",
         QString::fromUtf8(build::defaultServiceBase), 8080},
        {"port with letters", "LOCAL_PANEL_PORT=9000\nLOCAL_PANEL_PORT=80a\n"},
        {"negative port taken", "LOCAL_PANEL_PORT=-1\n", "", "media", "",
         QString::fromUtf8(build::defaultServiceBase), -1},
        {"port out of 16-bit range taken", "LOCAL_PANEL_PORT=70000\n", "", "media", "",
         QString::fromUtf8(build::defaultServiceBase), 70000},
        {"port at int64 max", "LOCAL_PANEL_PORT=9223372036854775807\n", "", "media", "",
         QString::fromUtf8(build::defaultServiceBase), 9223372036854775807LL},
        {"port past int64 max", "LOCAL_PANEL_PORT=9223372036854775808\n"},
        {"port at int64 min", "LOCAL_PANEL_PORT=-9223372036854775808\n", "", "media", "",
         QString::fromUtf8(build::defaultServiceBase), std::numeric_limits<qint64>::min()},
        {"port sign only", "LOCAL_PANEL_PORT=+\n"},
        {"port quoted", "LOCAL_PANEL_PORT=\"8081\"\n", "", "media", "",
         QString::fromUtf8(build::defaultServiceBase), 8081},
        {"port with inner space", "LOCAL_PANEL_PORT=80 80\n"},
        {"port with non-ASCII digits", "LOCAL_PANEL_PORT=\xd9\xa8\xd9\xa0\n"},
        {"base https", "TARVEL_BASE_URL=https://example.test\n", "", "media", "", "https://example.test"},
        {"base plain http on the local network", "TARVEL_BASE_URL=http://192.168.1.20:3000\n", "", "media",
         "", "http://192.168.1.20:3000"},
        {"base ftp ignored", "TARVEL_BASE_URL=https://a.test\nTARVEL_BASE_URL=ftp://b.test\n", "", "media",
         "", "https://a.test"},
        {"base scheme is case-sensitive", "TARVEL_BASE_URL=HTTPS://a.test\n"},
        {"CRLF line ends", "CAMPUS=hlw\r\nROLE=foh\r\nVENUE=Hall\r\n", "hlw", "foh", "Hall"},
        {"CR only", "CAMPUS=hlw\rROLE=foh\r", "hlw", "foh"},
        {"vertical tab and form feed", "CAMPUS=hlw\vROLE=foh\fVENUE=V", "hlw", "foh", "V"},
        {"next line, line and paragraph separators",
         "CAMPUS=hlw\xc2\x85ROLE=foh\xe2\x80\xa8VENUE=V\xe2\x80\xa9"
         "LOCAL_PANEL_PORT=1",
         "hlw", "foh", "V", QString::fromUtf8(build::defaultServiceBase), 1},
        {"blank lines", "\n\n CAMPUS=hlw\n\n", "hlw"},
        {"invalid UTF-8 gives defaults", "CAMPUS=hlw\nVENUE=\xff\xfe\n"},
        {"text cut inside a multibyte character gives defaults", "CAMPUS=hlw\nVENUE=Caf\xc3"},
    };
    for (const EnvCase& c : cases) {
        SCOPED_TRACE(c.name);
        const HelperConfig got = loadWithEnv(c.env);
        // The five fields are compared in each case, so a line that lands in the wrong field is
        // caught as well.
        EXPECT_EQ(got.campus, c.campus);
        EXPECT_EQ(got.role, c.role);
        EXPECT_EQ(got.venue, c.venue);
        EXPECT_EQ(got.base, c.base);
        EXPECT_EQ(got.panelPort, c.port);
    }
}

// An https address in the base file beats the one from .env; anything else there falls back to
// .env. Tabs and line ends around the address are trimmed here, though tabs in .env values are
// kept.
TEST(HelperConfig, BaseFileWinsOnlyWithHttps) {
    const QString envBase = "https://from-env.test";
    const struct {
        const char* name;
        QByteArray file;
        QString expected;
    } cases[] = {
        {"https, trimmed", " https://override.test\n", "https://override.test"},
        {"newlines and tabs both ends", "\n\t https://override.test:8443 \r\n\n",
         "https://override.test:8443"},
        {"plain http ignored", "http://override.test\n", envBase},
        {"upper-case scheme ignored", "HTTPS://override.test\n", envBase},
        {"empty file ignored", "", envBase},
        {"other text ignored", "override.test\n", envBase},
        {"undecodable ignored", "https://\xff.test\n", envBase},
    };
    // Written once with an address of its own, so a refused base file shows up as this address and
    // not as the built-in default.
    writeFile(Paths::envFile(), "TARVEL_BASE_URL=" + envBase.toUtf8() + "\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(Paths::baseFile(), c.file);
        EXPECT_EQ(HelperConfig::load().base, c.expected);
    }
}

// The base file does not depend on .env being there, and it changes nothing but the address.
TEST(HelperConfig, BaseFileAppliesWithoutEnvFile) {
    writeFile(Paths::baseFile(), "https://override.test\n");
    const HelperConfig c = HelperConfig::load();
    EXPECT_EQ(c.base, "https://override.test");
    EXPECT_EQ(c.role, "media");
}

// The two files fail separately: an unreadable .env costs its own values, yet the base file is
// still read.
TEST(HelperConfig, UnreadableEnvGivesDefaults) {
    QDir().mkpath(Paths::envFile()); // a folder cannot be read as a file, even by root
    writeFile(Paths::baseFile(), "https://override.test");
    const HelperConfig c = HelperConfig::load();
    EXPECT_EQ(c.campus, "");
    EXPECT_EQ(c.base, "https://override.test");
}

TEST(HelperConfig, DisplayNames) {
    // Role names match by exact case, and an unknown or empty role reads as the main computer,
    // which is also the name for media.
    const struct {
        QString role, roleName;
    } roles[] = {{"foh", "Front of House"},  {"stream", "Stream Mix"}, {"build", "Build Computer"},
                 {"media", "Main Computer"}, {"FOH", "Main Computer"}, {"studio", "Main Computer"},
                 {"", "Main Computer"}};
    for (const auto& r : roles) {
        HelperConfig c;
        c.role = r.role;
        EXPECT_EQ(c.roleName(), r.roleName) << r.role.toStdString();
    }
    // A venue wins over the campus. Without one, a known campus gives its full name and an unknown
    // one is shown as it was written, so "Hlw" stays "Hlw".
    const struct {
        QString campus, venue, venueName;
    } venues[] = {{"hlw", "", "Hollowmere"}, {"brk", "", "Brackenford"},
                  {"xyz", "", "xyz"},        {"", "", ""},
                  {"Hlw", "", "Hlw"},        {"hlw", "Main Hall", "Main Hall"}};
    for (const auto& v : venues) {
        HelperConfig c;
        c.campus = v.campus;
        c.venue = v.venue;
        EXPECT_EQ(c.venueName(), v.venueName) << v.campus.toStdString() << "/" << v.venue.toStdString();
    }
}

TEST(TextLines, SplitsAtEveryNewlineAndDropsEmptyLines) {
    // In the literal, \ve is a vertical tab before e, and \ff a form feed before f. Since empty
    // lines are dropped, \r\n gives no extra entry, and an entry's position in the list is not its
    // line number in the text.
    EXPECT_EQ(TextLines::split(QString::fromUtf8("a\r\nb\n\nc\rd\ve\ff\xc2\x85g\xe2\x80\xa8h\xe2\x80\xa9i")),
              QStringList({"a", "b", "c", "d", "e", "f", "g", "h", "i"}));
    // Text made of line ends alone gives an empty list, not a list with one empty string.
    EXPECT_EQ(TextLines::split("\n\r\n"), QStringList());
    EXPECT_EQ(TextLines::split(" x \t"), QStringList({" x \t"})); // splitting does not trim
}
