// Running tools and composing the helper's environment, with real child processes.
#include "helper/Shell.h"
#include "TestEnv.h"
#include "helper/Paths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <unistd.h>

using namespace qx;

TEST(ShellRun, StatusAndOutput) {
    // Output is all or nothing when decoding: one invalid or incomplete UTF-8 sequence empties
    // out, even though "ok" came before it, while the status stays 0.
    const struct {
        const char* name;
        QString exe;
        QStringList args;
        int status;
        QString out;
    } cases[] = {
        {"prints nothing", "/bin/true", {}, 0, ""},
        {"exit status", "/bin/sh", {"-c", "exit 7"}, 7, ""},
        {"stdout captured", "/bin/sh", {"-c", "printf 'a b\\nc'"}, 0, "a b\nc"},
        {"stderr discarded", "/bin/sh", {"-c", "echo oops >&2; exit 3"}, 3, ""},
        {"arguments passed as they are", "/bin/echo", {"x y", "$HOME", "*"}, 0, "x y $HOME *\n"},
        {"utf-8 decoded", "/bin/sh", {"-c", "printf '\\303\\251t\\303\\251'"}, 0, QString::fromUtf8("été")},
        {"invalid utf-8 gives empty output", "/bin/sh", {"-c", "printf 'ok\\377'"}, 0, ""},
        {"output cut inside a multibyte character", "/bin/sh", {"-c", "printf 'ok\\303'"}, 0, ""},
        {"missing executable", "/nonexistent/tool", {}, -1, ""},
        {"killed by a signal", "/bin/sh", {"-c", "echo before; kill -9 $$"}, 9, "before\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The status carries three kinds of result: the exit code, -1 when the executable could
        // not be started, and the signal number when the child was killed. A 9 may therefore be
        // SIGKILL or a plain exit 9.
        const Shell::Result r = Shell::run(c.exe, c.args);
        EXPECT_EQ(r.status, c.status);
        // Text printed before a fatal signal is kept, as "before" shows.
        EXPECT_EQ(r.out, c.out);
    }
}

TEST(ShellRun, SeveralMegabytesDoNotBlock) {
    // 8 MB is far beyond a pipe's buffer: a reader that waited for exit first would hang here.
    const Shell::Result r =
        Shell::run("/bin/sh", {"-c", "head -c 8000000 /dev/zero | tr '\\0' 'x'; echo end"});
    EXPECT_EQ(r.status, 0);
    // 8,000,000 x's plus the four bytes of "end" and its newline; a lost or repeated chunk would
    // change the count.
    ASSERT_EQ(r.out.size(), 8000004);
    EXPECT_TRUE(r.out.startsWith("xxxx"));
    EXPECT_TRUE(r.out.endsWith("xend\n"));
}

TEST(ShellRun, StandardInputIsInherited) {
    // Each test case runs in its own process, so this one may replace its own stdin.
    const QString path = test::makeTempDir() + "/input.txt";
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("from our stdin\n");
    // Closing flushes QFile's buffer, so the descriptor opened next sees the full text.
    f.close();
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // dup2 puts the file on descriptor 0 and leaves that copy without close-on-exec, so a child
    // can inherit it.
    ASSERT_EQ(::dup2(fd, 0), 0);
    ::close(fd);
    // With no arguments cat copies its standard input, so the file's text comes back only if run
    // passes ours on.
    const Shell::Result r = Shell::run("/bin/cat", {});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "from our stdin\n");
}

TEST(ShellNumericCompare, OrdersVersionsAsPeopleRead) {
    // Runs of digits compare by value: 9 sorts before 11, and 007 equals 7. The 20-digit run does
    // not fit in 64 bits, so the comparison cannot rely on integer conversion. Other characters
    // compare by code, case included ('a' is 97, 'B' is 66), and a string that is a prefix of the
    // other sorts first.
    const struct {
        QString a, b;
        int sign;
    } cases[] = {
        {"v9.11.2", "v18.20.4", -1},
        {"v18.20.4", "v20.9.0", -1},
        {"v20.9.0", "v20.11.1", -1},
        {"1.2.10", "1.2.9", 1},
        {"1.2", "1.2", 0},
        {"1.2", "1.2.0", -1},
        {"a", "B", 1},
        {"v1", "V1", 1},
        {"", "", 0},
        {"", "1", -1},
        {"007", "7", 0},
        {"x99999999999999999999", "x100000000000000000000", -1},
        {"1a", "1b", -1},
        {"10", "9a", 1},
    };
    for (const auto& c : cases) {
        const int got = Shell::numericCompare(c.a, c.b);
        // Only the sign matters, so any positive or negative result is reduced to 1 or -1.
        const int sign = (got > 0) - (got < 0);
        EXPECT_EQ(sign, c.sign) << c.a.toStdString() << " vs " << c.b.toStdString();
        // Swapping the arguments must flip the sign; a sort that uses this comparison depends on
        // it.
        const int back = Shell::numericCompare(c.b, c.a);
        EXPECT_EQ((back > 0) - (back < 0), -c.sign) << c.b.toStdString() << " vs " << c.a.toStdString();
    }
}

namespace {
// Builds the expected PATH: the helper's own node folder first, then the two fixed folders, then
// whatever the test expects after them.
QString basePathWith(const QString& tail) {
    return Paths::helperDir() + "/.node/bin:/opt/homebrew/bin:/usr/local/bin:" + tail;
}
} // namespace

TEST(ShellEnvironment, PathOrderWithoutVersionManager) {
    const QString own = qEnvironmentVariable("PATH");
    const QProcessEnvironment env = Shell::helperEnvironment();
    EXPECT_EQ(env.value("PATH"), basePathWith(own));
    EXPECT_EQ(env.value("QUORVIX_APP"), "1");
    EXPECT_EQ(env.value("HOME"), Paths::home()); // everything else is ours
}

TEST(ShellEnvironment, NewestVersionManagerNodeByNumericOrder) {
    const QString nvm = Paths::home() + "/.nvm/versions/node";
    // Plain text order would pick v20.9.0, because '9' is greater than '1'; numeric order picks
    // v20.11.1.
    for (const char* v : {"v18.20.4", "v20.9.0", "v20.11.1"})
        QDir().mkpath(nvm + "/" + v);
    const QString own = qEnvironmentVariable("PATH");
    // The version manager's folder goes after the fixed folders and before the inherited PATH, so
    // a node in /usr/local/bin still takes precedence.
    EXPECT_EQ(Shell::helperEnvironment().value("PATH"), basePathWith(nvm + "/v20.11.1/bin:" + own));

    // The entry is not examined: a plain file with a higher number wins too.
    QFile f(nvm + "/v21.0.0");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    EXPECT_EQ(Shell::helperEnvironment().value("PATH"), basePathWith(nvm + "/v21.0.0/bin:" + own));
}

// With the folder present but no version in it, PATH must not gain an entry built from an empty
// name.
TEST(ShellEnvironment, EmptyVersionManagerFolderAddsNothing) {
    QDir().mkpath(Paths::home() + "/.nvm/versions/node");
    EXPECT_EQ(Shell::helperEnvironment().value("PATH"), basePathWith(qEnvironmentVariable("PATH")));
}

TEST(ShellEnvironment, NoPathFallsBackToSystemFolders) {
    const QByteArray saved = qgetenv("PATH");
    qunsetenv("PATH");
    const QProcessEnvironment env = Shell::helperEnvironment();
    // PATH is put back before the check, so the process has its own value again whether or not the
    // expectation holds.
    qputenv("PATH", saved);
    EXPECT_EQ(env.value("PATH"), basePathWith("/usr/bin:/bin:/usr/sbin:/sbin"));
}

// Extras are applied last and replace values outright: PATH becomes just "/only", without the
// usual folders in front. A caller that passes PATH has to supply all of it.
TEST(ShellEnvironment, ExtrasOverrideEverything) {
    const QProcessEnvironment env =
        Shell::helperEnvironment({{"PATH", "/only"}, {"QUORVIX_APP", "0"}, {"QX_DIR", "/x"}, {"HOME", "/h"}});
    EXPECT_EQ(env.value("PATH"), "/only");
    EXPECT_EQ(env.value("QUORVIX_APP"), "0");
    EXPECT_EQ(env.value("QX_DIR"), "/x");
    EXPECT_EQ(env.value("HOME"), "/h");
}
