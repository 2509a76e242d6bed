// The local stand-in of the web service answers the routes that tests and the demo rely on.
#include "StandinService.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <csignal>
#include <sys/types.h>

namespace qx::test {
namespace {

// A default-built value means that no usable answer came, so a test can tell a service that is
// gone from one that refuses, as a 404 or 400 keeps its own status here.
struct Fetched {
    int status = -1; // HTTP status, -1 when curl failed
    QByteArray body;
};

// Blocks until curl ends. The -w option makes curl write a newline and the status after the body,
// so the output "hi\n\n200" splits at its last newline into the body "hi\n" and the status 200.
// Without -f an HTTP error still exits 0, so a 404 comes back as 404 and not as -1.
Fetched get(const QString& url) {
    QProcess curl;
    curl.start(QStringLiteral("curl"),
               {QStringLiteral("-sS"), QStringLiteral("-w"), QStringLiteral("\n%{http_code}"), url});
    // A curl that cannot start or runs past 10 seconds gives -1 too, and the QProcess destructor
    // kills one that is still running.
    if (!curl.waitForFinished(10000) || curl.exitCode() != 0) return {};
    QByteArray out = curl.readAllStandardOutput();
    const qsizetype nl = out.lastIndexOf('\n');
    return {out.mid(nl + 1).toInt(), out.left(nl)};
}

// Splits the output as get() does. --data-binary makes the request a POST and sends the body
// unchanged, but curl takes a body that starts with @ as a file name. The wait is longer than in
// get() because a drive call may be held open until its own timeout runs out.
Fetched post(const QString& url, const QByteArray& body) {
    QProcess curl;
    curl.start(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("-w"), QStringLiteral("\n%{http_code}"),
                                        QStringLiteral("-H"), QStringLiteral("Content-Type: application/json"),
                                        QStringLiteral("--data-binary"), QString::fromUtf8(body), url});
    if (!curl.waitForFinished(20000) || curl.exitCode() != 0) return {};
    QByteArray out = curl.readAllStandardOutput();
    const qsizetype nl = out.lastIndexOf('\n');
    return {out.mid(nl + 1).toInt(), out.left(nl)};
}

// A body that is not JSON, or is an array, gives an empty object, so a comparison with expected
// fields fails instead of crashing.
QJsonObject object(const Fetched& f) { return QJsonDocument::fromJson(f.body).object(); }

TEST(StandinService, InstallerForKnownCodesOnly) {
    // The URL below carries only the part before the colon.
    StandinService service({QStringLiteral("--code"), QStringLiteral("known-code-0123456789:ok")});
    ASSERT_TRUE(service.isRunning()) << service.error().toStdString();
    EXPECT_TRUE(service.base().startsWith(QStringLiteral("http://127.0.0.1:")));

    const Fetched known =
        get(service.base() + QStringLiteral("/api/bridge/install/known-code-0123456789?app=1"));
    EXPECT_EQ(known.status, 200);
    EXPECT_TRUE(known.body.startsWith("#!/bin/zsh\n"));
    EXPECT_TRUE(known.body.contains("start.command"));

    // The second code is the known one less its last digit, so a lookup that accepted a mere
    // prefix would fail here.
    for (const char* code : {"unknown-code-0123456789", "known-code-012345678", "x"}) {
        const Fetched f = get(service.base() + QStringLiteral("/api/bridge/install/") + QLatin1String(code) +
                              QStringLiteral("?app=1"));
        EXPECT_EQ(f.status, 404) << code;
    }
}

TEST(StandinService, InstallerWritesTheHelperFilesIntoQxDir) {
    StandinService service({QStringLiteral("--code"), QStringLiteral("known-code-0123456789"),
                            QStringLiteral("--env"), QStringLiteral("ROLE=foh")});
    ASSERT_TRUE(service.isRunning()) << service.error().toStdString();
    // The spaces catch paths the installer leaves unquoted. The test does not create this last
    // folder itself.
    const QString dir = makeTempDir() + QStringLiteral("/bridge with space");

    QProcess zsh;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QX_DIR"), dir);
    zsh.setProcessEnvironment(env);
    // The exit code of a pipe is that of its last command, the inner zsh. If curl failed, that zsh
    // would read an empty script and still exit 0, so the file checks below are what prove the
    // installation. QX_DIR reaches the inner zsh by inheritance.
    zsh.start(
        QStringLiteral("/bin/zsh"),
        {QStringLiteral("-c"), QStringLiteral("curl -fsSL '") + service.base() +
                                   QStringLiteral("/api/bridge/install/known-code-0123456789?app=1' | zsh")});
    ASSERT_TRUE(zsh.waitForFinished(20000));
    EXPECT_EQ(zsh.exitCode(), 0) << zsh.readAllStandardError().toStdString();
    EXPECT_TRUE(zsh.readAllStandardOutput().contains("\x1b[32m")); // coloured progress

    QFile envFile(dir + QStringLiteral("/.env"));
    ASSERT_TRUE(envFile.open(QIODevice::ReadOnly));
    const QByteArray text = envFile.readAll();
    // The newline in the searched text pins the end of the value, so ROLE=fohx would not pass.
    EXPECT_TRUE(text.contains("ROLE=foh\n"));
    EXPECT_TRUE(text.contains("TARVEL_BASE_URL=" + service.base().toUtf8() + "\n"));
    EXPECT_TRUE(QFileInfo(dir + QStringLiteral("/start.command")).isExecutable());
}

TEST(StandinService, ManifestSaysNoNewerVersionAndPagesAnswer) {
    StandinService service;
    ASSERT_TRUE(service.isRunning()) << service.error().toStdString();

    const Fetched manifest = get(service.base() + QStringLiteral("/api/mac-app?campus=hlw&have=1.4.2"));
    ASSERT_EQ(manifest.status, 200);
    const QJsonObject o = QJsonDocument::fromJson(manifest.body).object();
    EXPECT_EQ(o.value(QStringLiteral("version")).toString(), QStringLiteral("1.4.2"));
    EXPECT_EQ(o.value(QStringLiteral("url")).toString(), QString());
    // toBool() is also false for a missing key or a value of another type, so the type has to be
    // checked first.
    EXPECT_TRUE(o.value(QStringLiteral("installNow")).isBool());
    EXPECT_FALSE(o.value(QStringLiteral("installNow")).toBool());
    EXPECT_TRUE(o.value(QStringLiteral("venueKnown")).toBool());

    const Fetched dashboard = get(service.base() + QStringLiteral("/dashboard"));
    EXPECT_EQ(dashboard.status, 200);
    EXPECT_TRUE(dashboard.body.contains("/api/bridge/install/demo-setup-code-0123456789?app=1"));

    // %3Cstage%3E decodes to <stage>, which the page must show escaped. The second check catches a
    // page that holds a raw copy beside the escaped one.
    const Fetched screen = get(service.base() + QStringLiteral("/screens-out?o=%3Cstage%3E"));
    EXPECT_EQ(screen.status, 200);
    EXPECT_TRUE(screen.body.contains("&lt;stage&gt;"));
    EXPECT_FALSE(screen.body.contains("<stage>"));
}

TEST(StandinService, EndsWithTheProcessThatStartedItEvenWhenThatOneCrashes) {
    QProcess crashed;
    crashed.setStandardErrorFile(QProcess::nullDevice()); // the service's log goes there too
    crashed.start(binaryDir() + QStringLiteral("/tests/setup/qx_standin_orphan_child"));
    ASSERT_TRUE(crashed.waitForFinished(20000));
    // A child whose service did not start returns 2, which is a normal exit, so it stops the test
    // here and not at the parsing below.
    ASSERT_EQ(crashed.exitStatus(), QProcess::CrashExit);
    const QStringList said = QString::fromUtf8(crashed.readAllStandardOutput()).split(QLatin1Char(' '));
    ASSERT_EQ(said.size(), 2);
    const QString base = said[0];
    const pid_t pid = pid_t(said[1].trimmed().toLongLong());
    ASSERT_TRUE(base.startsWith(QStringLiteral("http://127.0.0.1:"))) << base.toStdString();
    ASSERT_GT(pid, 0);

    using namespace std::chrono_literals;
    // Status -1 means nobody answered. Any HTTP status, even an error, would show that the service
    // still lives.
    const bool ended = waitUntil([&] { return get(base + QStringLiteral("/health")).status == -1; }, 10s);
    EXPECT_TRUE(ended) << "the stand-in outlived the test process that started it";
    if (!ended)
        ::kill(pid, SIGKILL); // not left running on the machine
}

// --drive: a message posted by a driver reaches whoever plays the page (here this test, as the
// page's script does it), and the page's reply, or the lack of one, comes back to the driver.
TEST(StandinService, DriveHandsMessagesToThePageAndItsRepliesBack) {
    StandinService plain;
    ASSERT_TRUE(plain.isRunning()) << plain.error().toStdString();
    EXPECT_FALSE(get(plain.base() + QStringLiteral("/dashboard")).body.contains("/api/standin/drive/next"));
    EXPECT_EQ(post(plain.base() + QStringLiteral("/api/standin/drive/call"), R"({"action":"list"})").status, 404)
        << "no drive unless asked for";

    StandinService service({QStringLiteral("--drive")});
    ASSERT_TRUE(service.isRunning()) << service.error().toStdString();
    EXPECT_TRUE(get(service.base() + QStringLiteral("/dashboard")).body.contains("/api/standin/drive/next"));
    const QString call = service.base() + QStringLiteral("/api/standin/drive/call");
    const QString next = service.base() + QStringLiteral("/api/standin/drive/next");
    const QString reply = service.base() + QStringLiteral("/api/standin/drive/reply");

    // No page takes it: not delivered.
    EXPECT_EQ(object(post(call, R"({"action":"list","timeout":0.3})")),
              QJsonObject({{"timeout", true}, {"delivered", false}}));

    // A page takes it and answers: the driver gets the answer.
    QProcess driver;
    // Runs beside the test because the call returns only once the page has replied; post() would
    // block here and the message would never be fetched. This curl sends no JSON content type, so
    // the service has to accept the body without one.
    driver.start(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("--data-binary"),
                                          QStringLiteral(R"({"action":"assign","key":"proj","display":"window","timeout":10})"),
                                          call});
    // The driver may not have connected yet, so this relies on the route holding the request until
    // a message arrives.
    const QJsonArray taken = QJsonDocument::fromJson(get(next).body).array();
    ASSERT_EQ(taken.size(), 1);
    const QJsonObject message = taken.first().toObject();
    EXPECT_EQ(message.value("action"), "assign");
    EXPECT_EQ(message.value("display"), "window");
    EXPECT_FALSE(message.contains("timeout")) << "the driver's own setting stays with the service";
    // The id taken from the message ties this reply to the driver call that is waiting for it.
    const QByteArray answer = QJsonDocument(QJsonObject{{"id", message.value("id")},
                                                        {"reply", QJsonObject{{"ok", true}}},
                                                        {"ms", 3.5}}).toJson(QJsonDocument::Compact);
    EXPECT_EQ(post(reply, answer).status, 200);
    // Longer than the 10 seconds in the message, so a service that gives up still ends curl in
    // time and the mismatch shows in the checks below.
    ASSERT_TRUE(driver.waitForFinished(15000));
    const QJsonObject got = QJsonDocument::fromJson(driver.readAllStandardOutput()).object();
    EXPECT_EQ(got.value("reply").toObject(), QJsonObject({{"ok", true}}));
    EXPECT_EQ(got.value("ms").toDouble(), 3.5);

    // A page takes it and never answers: delivered, unanswered.
    QProcess lost;
    lost.start(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("--data-binary"),
                                        QStringLiteral(R"({"action":"list","timeout":1})"), call});
    // Fetching the message is what turns delivered to true; without it this call would end like
    // the 0.3 second one above.
    EXPECT_EQ(QJsonDocument::fromJson(get(next).body).array().size(), 1);
    ASSERT_TRUE(lost.waitForFinished(15000));
    EXPECT_EQ(QJsonDocument::fromJson(lost.readAllStandardOutput()).object(),
              QJsonObject({{"timeout", true}, {"delivered", true}}));

    // Both bodies are valid JSON but of the wrong shape: an array instead of an object, then a
    // timeout that is not a number.
    EXPECT_EQ(post(call, "[1]").status, 400);
    EXPECT_EQ(post(call, R"({"action":"list","timeout":"soon"})").status, 400);
}

} // namespace
} // namespace qx::test
