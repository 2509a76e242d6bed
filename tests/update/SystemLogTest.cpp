// The updater's "Quorvix: " lines reach the system log, not standard error: a copy that the swap
// script relaunched has its output on /dev/null. The probe runs in a private mount namespace whose
// /dev/log is a socket of this test, where syslog(3) delivers as it does to journald.
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace qx::test;

namespace {

// In the new mount namespace: a private /dev holding the usual devices and our socket as log.
const char* kPrivateDev = R"(sock=$1; shift
mount --make-rprivate / || exit 97
keep=$(mktemp -d) || exit 97
mount --rbind /dev "$keep" || exit 97
mount -t tmpfs qx-dev /dev || exit 97
for n in null zero full random urandom tty; do
  if [ -e "$keep/$n" ]; then : > "/dev/$n" && mount --bind "$keep/$n" "/dev/$n" || exit 97; fi
done
: > /dev/log && mount --bind "$sock" /dev/log || exit 97
umount -l "$keep"; rmdir "$keep"
exec "$@" </dev/null >/dev/null 2>&1)";

} // namespace

TEST(SystemLog, AFailedUpdateIsLoggedWhereTheSystemLogListens) {
    if (QProcess::execute(QStringLiteral("unshare"), {QStringLiteral("-m"), QStringLiteral("true")}) != 0)
        GTEST_SKIP() << "no private mount namespace for this process";
    const QString sockPath = makeTempDir(QStringLiteral("syslog")) + QStringLiteral("/log");
    const int sock = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(sockPath);
    ASSERT_LT(size_t(path.size()), sizeof addr.sun_path);
    memcpy(addr.sun_path, path.constData(), size_t(path.size()));
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

    QProcess probe;
    probe.setProcessChannelMode(QProcess::MergedChannels);
    probe.start(QStringLiteral("unshare"), {QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"), QString::fromUtf8(kPrivateDev),
                                            QStringLiteral("sh"), sockPath, QStringLiteral(QX_LOG_PROBE)});
    ASSERT_TRUE(probe.waitForFinished(30000));
    if (probe.exitCode() == 97)
        GTEST_SKIP() << "a private /dev cannot be mounted here: " << probe.readAll().toStdString();
    EXPECT_EQ(probe.exitCode(), 0) << "the installation did not fail as expected";
    EXPECT_TRUE(probe.readAll().isEmpty()) << "the probe's output went to /dev/null";

    QStringList lines;
    char buf[4096];
    pollfd pfd{sock, POLLIN, 0};
    while (::poll(&pfd, 1, 2000) > 0) {
        const ssize_t n = ::recv(sock, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        lines << QString::fromUtf8(buf, int(n));
    }
    ::close(sock);
    // "<priority>time Quorvix[pid]: Quorvix: Update to 1.1 skipped: Quorvix can't write to ..."
    ASSERT_EQ(lines.size(), 1) << lines.join(u'\n').toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("<13>"))) << lines[0].toStdString(); // user facility, notice
    EXPECT_TRUE(lines[0].contains(QStringLiteral(" Quorvix[")));
    EXPECT_TRUE(lines[0].contains(QStringLiteral("]: Quorvix: Update to 1.1 skipped: Quorvix can't write to "))) << lines[0].toStdString();
}
