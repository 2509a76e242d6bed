// The hold that keeps the display awake while SDI outputs exist, against a real session bus: a
// private dbus-daemon started by the test, with a stand-in screen saver service on it.
#include "TestEnv.h"

#include "sdi/SDIOutput.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QProcess>
#include <QSet>

using namespace std::chrono_literals;
using qx::SDICopies;
using qx::SDIOutput;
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

// One bus for the whole process: Qt connects to the session bus once, at its first use, and keeps
// that connection for the life of the process, so a bus of each test's own would leave every test
// after the first talking to a bus that is gone.
class ActivityTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        bus_ = new QProcess;
        bus_->setProgram(QStringLiteral("dbus-daemon"));
        bus_->setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        bus_->start();
        if (!bus_->waitForStarted(5000) || !waitUntil([] { return bus_->canReadLine(); }, 5s))
            return;
        const QByteArray address = bus_->readLine().trimmed();
        if (address.isEmpty())
            return;
        // Before anything in this process reaches for the session bus.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        QDBusConnection service = QDBusConnection::connectToBus(QString::fromUtf8(address), QStringLiteral("saver"));
        saver_ = new FakeScreenSaver;
        registered_ = service.isConnected() && service.registerService(QStringLiteral("org.freedesktop.ScreenSaver")) &&
                      service.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), saver_,
                                             QDBusConnection::ExportAllSlots);
    }
    static void TearDownTestSuite() {
        QDBusConnection::disconnectFromBus(QStringLiteral("saver"));
        delete saver_;
        saver_ = nullptr;
        bus_->kill();
        bus_->waitForFinished(5000);
        delete bus_;
        bus_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(registered_) << "no private session bus with the stand-in screen saver";
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
        // Each test counts its own calls (and checks its own holds are given back).
        saver_->calls.clear();
        saver_->held.clear();
    }

    static std::unique_ptr<SDIOutput> pretend(const QString& key) {
        return std::make_unique<SDIOutput>(key, *qx::SDIDevices::fromId(QStringLiteral("dl:Pretend SDI 1")),
                                           QStringLiteral("1080p5994"));
    }
    bool settled(int calls) {
        return waitUntil([&] { return saver_->calls.size() >= calls; }, 5s) &&
               (qx::test::spin(200ms), saver_->calls.size() == calls);
    }

    static inline QProcess* bus_ = nullptr;
    static inline FakeScreenSaver* saver_ = nullptr;
    static inline bool registered_ = false;
};

} // namespace

TEST_F(ActivityTest, HeldFromTheFirstRegisteredOutputToTheLastNotByCopying) {
    SDICopies registry;
    EXPECT_TRUE(settled(0));

    registry.put(QStringLiteral("proj"), pretend(QStringLiteral("proj")));
    ASSERT_TRUE(settled(1));
    EXPECT_EQ(saver_->calls[0].method, QStringLiteral("Inhibit"));
    EXPECT_EQ(saver_->calls[0].app, QStringLiteral("Quorvix"));
    EXPECT_EQ(saver_->calls[0].reason, QStringLiteral("Sending QX Screens to SDI"));
    EXPECT_EQ(saver_->held.size(), 1);

    // A second output, a replaced entry, and copying starting and stopping change nothing.
    registry.put(QStringLiteral("stage"), pretend(QStringLiteral("stage")));
    registry.put(QStringLiteral("proj"), pretend(QStringLiteral("proj")));
    registry.get(QStringLiteral("stage"))->start(nullptr);
    registry.get(QStringLiteral("stage"))->stop();
    registry.remove(QStringLiteral("proj"));
    EXPECT_TRUE(settled(1));
    EXPECT_EQ(saver_->held.size(), 1);

    registry.remove(QStringLiteral("stage"));
    ASSERT_TRUE(settled(2));
    EXPECT_EQ(saver_->calls[1].method, QStringLiteral("UnInhibit"));
    EXPECT_EQ(saver_->calls[1].cookie, saver_->calls[0].cookie);
    EXPECT_TRUE(saver_->held.isEmpty());

    // Registering again holds again.
    registry.put(QStringLiteral("proj"), pretend(QStringLiteral("proj")));
    ASSERT_TRUE(settled(3));
    EXPECT_EQ(saver_->held.size(), 1);
    registry.remove(QStringLiteral("proj"));
    ASSERT_TRUE(settled(4));
    EXPECT_TRUE(saver_->held.isEmpty());
}

// Released before the screen saver has answered: the cookie is given back when the answer comes.
TEST_F(ActivityTest, AHoldEndedBeforeItsAnswerIsStillGivenBack) {
    SDICopies registry;
    registry.put(QStringLiteral("proj"), pretend(QStringLiteral("proj")));
    registry.remove(QStringLiteral("proj"));
    ASSERT_TRUE(settled(2));
    EXPECT_EQ(saver_->calls[0].method, QStringLiteral("Inhibit"));
    EXPECT_EQ(saver_->calls[1].method, QStringLiteral("UnInhibit"));
    EXPECT_TRUE(saver_->held.isEmpty());
}

// The copies go with their owner (the screens' owner closes everything when it goes), and the
// hold with them.
TEST_F(ActivityTest, CopiesThatGoWithTheirOwnerReleaseTheHold) {
    auto running = std::make_unique<SDICopies>();
    running->put(QStringLiteral("proj"), pretend(QStringLiteral("proj")));
    ASSERT_TRUE(settled(1));
    running.reset();
    ASSERT_TRUE(settled(2));
    EXPECT_TRUE(saver_->held.isEmpty());
}

#include "ActivityTest.moc"
