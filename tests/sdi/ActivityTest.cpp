// The hold that keeps the display awake while SDI outputs exist, against a real session bus: a
// private dbus-daemon started by the test, with a stand-in screen saver service on it.
#include "TestEnv.h"

#include "sdi/SDIOutput.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QProcess>
#include <QSet>

using namespace std::chrono_literals;
using qx::SDIOutput;
using qx::SDIRegistry;
using qx::test::waitUntil;

namespace {

class FakeScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    struct Call {
        QString method;
        QString app;
        QString reason;
        uint cookie = 0;
    };
    QList<Call> calls;
    QSet<uint> held;

public slots:
    uint Inhibit(const QString& app, const QString& reason) {
        const uint cookie = next_++;
        calls.append({QStringLiteral("Inhibit"), app, reason, cookie});
        held.insert(cookie);
        return cookie;
    }
    void UnInhibit(uint cookie) {
        calls.append({QStringLiteral("UnInhibit"), {}, {}, cookie});
        held.remove(cookie);
    }

private:
    uint next_ = 7;
};

class ActivityTest : public ::testing::Test {
protected:
    void SetUp() override {
        bus_.setProgram(QStringLiteral("dbus-daemon"));
        bus_.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        bus_.start();
        ASSERT_TRUE(bus_.waitForStarted(5000));
        ASSERT_TRUE(waitUntil([&] { return bus_.canReadLine(); }, 5s));
        const QByteArray address = bus_.readLine().trimmed();
        ASSERT_FALSE(address.isEmpty());
        // Before anything in this process reaches for the session bus.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        QDBusConnection service = QDBusConnection::connectToBus(QString::fromUtf8(address), QStringLiteral("saver"));
        ASSERT_TRUE(service.isConnected());
        ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.ScreenSaver")));
        ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &saver_,
                                           QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
    }
    void TearDown() override {
        QDBusConnection::disconnectFromBus(QStringLiteral("saver"));
        bus_.kill();
        bus_.waitForFinished(5000);
    }

    static std::unique_ptr<SDIOutput> pretend(const QString& key) {
        return std::make_unique<SDIOutput>(key, QStringLiteral("dl:Pretend SDI 1"), QStringLiteral("1080p5994"));
    }
    bool settled(int calls) {
        return waitUntil([&] { return saver_.calls.size() >= calls; }, 5s) &&
               (qx::test::spin(200ms), saver_.calls.size() == calls);
    }

    QProcess bus_;
    FakeScreenSaver saver_;
};

} // namespace

TEST_F(ActivityTest, HeldFromTheFirstRegisteredOutputToTheLastNotByCopying) {
    SDIRegistry registry;
    EXPECT_TRUE(settled(0));

    registry.put(QStringLiteral("proj"), pretend(QStringLiteral("proj")));
    ASSERT_TRUE(settled(1));
    EXPECT_EQ(saver_.calls[0].method, QStringLiteral("Inhibit"));
    EXPECT_EQ(saver_.calls[0].app, QStringLiteral("Quorvix"));
    EXPECT_EQ(saver_.calls[0].reason, QStringLiteral("Sending QX Screens to SDI"));
    EXPECT_EQ(saver_.held.size(), 1);

    // A second output, a replaced entry, and copying starting and stopping change nothing.
    registry.put(QStringLiteral("stage"), pretend(QStringLiteral("stage")));
    registry.put(QStringLiteral("proj"), pretend(QStringLiteral("proj")));
    registry.get(QStringLiteral("stage"))->start(nullptr);
    registry.get(QStringLiteral("stage"))->stop();
    registry.remove(QStringLiteral("proj"));
    EXPECT_TRUE(settled(1));
    EXPECT_EQ(saver_.held.size(), 1);

    registry.remove(QStringLiteral("stage"));
    ASSERT_TRUE(settled(2));
    EXPECT_EQ(saver_.calls[1].method, QStringLiteral("UnInhibit"));
    EXPECT_EQ(saver_.calls[1].cookie, saver_.calls[0].cookie);
    EXPECT_TRUE(saver_.held.isEmpty());

    // Registering again holds again.
    registry.put(QStringLiteral("proj"), pretend(QStringLiteral("proj")));
    ASSERT_TRUE(settled(3));
    EXPECT_EQ(saver_.held.size(), 1);
    registry.remove(QStringLiteral("proj"));
    ASSERT_TRUE(settled(4));
    EXPECT_TRUE(saver_.held.isEmpty());
}

// Released before the screen saver has answered: the cookie is given back when the answer comes.
TEST_F(ActivityTest, AHoldEndedBeforeItsAnswerIsStillGivenBack) {
    SDIRegistry registry;
    registry.put(QStringLiteral("proj"), pretend(QStringLiteral("proj")));
    registry.remove(QStringLiteral("proj"));
    ASSERT_TRUE(settled(2));
    EXPECT_EQ(saver_.calls[0].method, QStringLiteral("Inhibit"));
    EXPECT_EQ(saver_.calls[1].method, QStringLiteral("UnInhibit"));
    EXPECT_TRUE(saver_.held.isEmpty());
}

// The class-wide registry, as output windows use it.
TEST_F(ActivityTest, TheRunningRegistryHoldsToo) {
    SDIOutput::running().put(QStringLiteral("proj"), pretend(QStringLiteral("proj")));
    ASSERT_TRUE(settled(1));
    SDIOutput::running().remove(QStringLiteral("proj"));
    ASSERT_TRUE(settled(2));
    EXPECT_TRUE(saver_.held.isEmpty());
}

#include "ActivityTest.moc"
