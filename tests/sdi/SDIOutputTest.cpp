// The SDI output controller with the virtual card driver and real windows on the test X server.
#include "SimFixture.h"
#include "ColourWindow.h"
#include "TestEnv.h"

#include "decklink/QXDeckLinkOutput.h"
#include "decklink/sim/SimDriver.h"
#include "platform/UserDefaults.h"
#include "sdi/PretendSink.h"
#include "sdi/SDIOutput.h"
#include "sdi/WindowFrameSource.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>

#include <unistd.h>

using namespace std::chrono_literals;
using qx::SDICopies;
using qx::SDIOutput;
using qx::WindowFrameSource;
using qx::test::ColourWindow;
using qx::test::waitUntil;
namespace sim = qx::decklink::sim;
using Clock = std::chrono::steady_clock;

namespace {

// Card 0 takes video in only, so the output cards' indexes start at 1. Outputs are paced like a
// card's: each frame waits for its frame time.
const char* kCards = R"({
  "cards": [
    {"name": "Recorder", "model": "Mini Recorder", "input": {"timing": "manual"}},
    {"name": "Monitor", "model": "Mini Monitor 4K", "output": {}},
    {"name": "Monitor B", "output": {}},
    {"name": "Rejecting", "output": {"rejectFrames": true}}
  ]
})";

struct CardFrame {
    std::int32_t width = 0, height = 0;
    QColor centre;
    std::uint64_t shown = 0;
    bool enabled = false;
};

CardFrame cardFrame(const std::string& card) {
    CardFrame f;
    const auto s = sim::outputSnapshot(card);
    if (!s)
        return f;
    f.width = s->width;
    f.height = s->height;
    f.shown = s->framesShown;
    f.enabled = s->enabled;
    if (s->lastFrame.size() >= std::size_t(s->rowBytes) * std::size_t(s->height) && s->height > 0)
        f.centre = qx::test::bgraAt(s->lastFrame.data(), std::size_t(s->rowBytes), s->width / 2, s->height / 2);
    return f;
}

QString error(SDIOutput& o) { return o.status().error.value_or(QString()); }
bool isOn(SDIOutput& o) { return o.status().on; }
quint64 frames(SDIOutput& o) { return o.status().frames; }

// The device an id names, as the screens' owner gives it to its copies.
qx::SDIDevice device(const QString& id) { return qx::SDIDevices::fromId(id).value(); }

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

const QString kNotFound = QStringLiteral("Couldn't find the output window to copy.");

class SDIOutputTest : public ::testing::Test {
protected:
    void SetUp() override { qx::test::useVirtualCards(kCards); }

    // Kept under its key, as the screens' owner keeps its copies, and started on the window.
    SDIOutput* startOutput(const QString& key, const QString& id, const QString& mode, QWindow* window) {
        copies.put(key, std::make_unique<SDIOutput>(key, device(id), mode));
        SDIOutput* o = copies.get(key);
        o->start(source(window));
        return o;
    }
    // The window's pictures as the X server keeps them, kept for the test's length.
    WindowFrameSource* source(QWindow* window) {
        sources.push_back(std::make_unique<WindowFrameSource>(window));
        return sources.back().get();
    }
    void TearDown() override {
        for (const QString& key : copies.keys())
            copies.remove(key);
    }

    SDICopies copies;
    std::vector<std::unique_ptr<WindowFrameSource>> sources;
};

} // namespace

// The saved mode is the screens' setting: its case is with the screens' settings tests.
TEST(SDIOutputLists, ModesInOrderAndTheDefault) {
    EXPECT_EQ(qx::SDIModes::offered(), (QStringList{"1080p5994", "1080p60", "1080p2997", "1080p30", "1080i5994",
                                                    "1080p50", "1080i50", "1080p25", "720p5994"}));
    EXPECT_EQ(qx::SDIModes::defaultMode(), QStringLiteral("1080p5994"));
}

// The page's device ids: "dl:" and the name, exactly; a pretend device is one by its name alone.
TEST(SDIOutputLists, DeviceIdsAreTakenApartOnceAndOnlyWhenTheyAreIds) {
    struct Case {
        const char* id;
        std::optional<QString> name;
        bool pretend;
    } cases[] = {
        {"dl:Monitor", "Monitor", false},
        {"dl:Pretend SDI 2", "Pretend SDI 2", true},
        {"dl:Pretend SDIX", "Pretend SDIX", true},
        {"dl:Pretend", "Pretend", false},
        {"dl:dl:Monitor", "dl:Monitor", false},
        {"dl:", "", false},
        {"DL:Monitor", std::nullopt, false},
        {"window", std::nullopt, false},
        {"1234", std::nullopt, false},
        {"", std::nullopt, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(qx::SDIDevices::nameOf(QString::fromUtf8(c.id)), c.name) << c.id;
        const std::optional<qx::SDIDevice> d = qx::SDIDevices::fromId(QString::fromUtf8(c.id));
        ASSERT_EQ(d.has_value(), c.name.has_value()) << c.id;
        if (!d)
            continue;
        EXPECT_EQ(d->name, *c.name) << c.id;
        EXPECT_EQ(d->pretend, c.pretend) << c.id;
        EXPECT_EQ(d->index, -1) << c.id << ": found by name when opened";
        EXPECT_EQ(d->id(), QString::fromUtf8(c.id)) << "the id comes back as the page sent it";
    }
}

TEST(SDIOutputLists, DevicesAreTheCardsThatPlayOutThenThePretendOnes) {
    const QVariantMap monitor{{"id", "dl:Monitor"}, {"name", "Monitor"}, {"model", "Mini Monitor 4K"}, {"index", 1}};
    const QVariantMap monitorB{{"id", "dl:Monitor B"}, {"name", "Monitor B"}, {"model", ""}, {"index", 2}};
    const QVariantMap rejecting{{"id", "dl:Rejecting"}, {"name", "Rejecting"}, {"model", ""}, {"index", 3}};
    const QVariantMap pretend1{{"id", "dl:Pretend SDI 1"}, {"name", "Pretend SDI 1"}, {"model", "Test (no card)"},
                               {"index", 101}};
    const QVariantMap pretend2{{"id", "dl:Pretend SDI 2"}, {"name", "Pretend SDI 2"}, {"model", "Test (no card)"},
                               {"index", 102}};
    struct Case {
        const char* what;
        bool cards;
        bool pretend;
        QList<QVariantMap> devices;
    };
    const Case cases[] = {
        {"cards, switch off", true, false, {monitor, monitorB, rejecting}},
        {"cards, switch on", true, true, {monitor, monitorB, rejecting, pretend1, pretend2}},
        {"no driver, switch on", false, true, {pretend1, pretend2}},
        {"no driver, switch off", false, false, {}},
    };
    for (const Case& c : cases) {
        if (c.cards)
            qx::test::useVirtualCards(kCards);
        else
            qx::test::useNoDriver();
        qx::UserDefaults::setValue(QStringLiteral("qxSDIPretend"), c.pretend);
        const QList<qx::SDIDevice> got = qx::SDIDevices::list();
        ASSERT_EQ(got.size(), c.devices.size()) << c.what;
        for (qsizetype i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].id(), c.devices[i].value("id").toString()) << c.what << " " << i;
            EXPECT_EQ(got[i].name, c.devices[i].value("name").toString()) << c.what << " " << i;
            EXPECT_EQ(got[i].model, c.devices[i].value("model").toString()) << c.what << " " << i;
            EXPECT_EQ(got[i].index, c.devices[i].value("index").toLongLong()) << c.what;
        }
    }
}

TEST_F(SDIOutputTest, CopiesTheWindowToTheCardLive) {
    ColourWindow w(Qt::red, {1920, 1080});
    ASSERT_TRUE(w.showAndWait());
    w.animate();
    SDIOutput* o = startOutput(QStringLiteral("proj"), QStringLiteral("dl:Monitor"), QStringLiteral("1080p5994"), &w);
    ASSERT_TRUE(waitUntil([&] { return isOn(*o); }, 10s)) << error(*o).toStdString();
    ASSERT_TRUE(waitUntil([&] { return cardFrame("Monitor").centre == QColor(Qt::red); }, 10s));
    const CardFrame first = cardFrame("Monitor");
    EXPECT_EQ(first.width, 1920);
    EXPECT_EQ(first.height, 1080);

    w.setColour(Qt::blue);
    ASSERT_TRUE(waitUntil([&] { return cardFrame("Monitor").centre == QColor(Qt::blue); }, 5s));

    // The status's rate is averaged between calls at least a second apart.
    o->status();
    const quint64 before = frames(*o);
    qx::test::spin(2000ms);
    const qx::SDIStatus s = o->status();
    EXPECT_GT(s.frames, before + 20);
    EXPECT_GT(s.fps, 10) << "the window draws about 60 times a second";
    EXPECT_LE(s.fps, 61);
    EXPECT_EQ(s.device, QStringLiteral("dl:Monitor"));
    EXPECT_EQ(s.mode, QStringLiteral("1080p5994"));
    EXPECT_FALSE(s.error.has_value());
}

TEST_F(SDIOutputTest, In720pTheCardGetsTheWindowScaledTo1280x720) {
    ColourWindow w(Qt::green, {1920, 1080});
    ASSERT_TRUE(w.showAndWait());
    SDIOutput* o = startOutput(QStringLiteral("proj"), QStringLiteral("dl:Monitor"), QStringLiteral("720p5994"), &w);
    // The first picture can reach the card before the main thread hears that the copy started,
    // so "on" is waited for with it.
    ASSERT_TRUE(waitUntil([&] { return qx::test::closeTo(cardFrame("Monitor").centre, Qt::green) && isOn(*o); }, 10s))
        << error(*o).toStdString() << " " << cardFrame("Monitor").centre.name().toStdString() << " on: " << isOn(*o);
    const CardFrame f = cardFrame("Monitor");
    EXPECT_EQ(f.width, 1280);
    EXPECT_EQ(f.height, 720);
}

TEST_F(SDIOutputTest, APretendDeviceWritesItsPictureWhateverTheSwitch) {
    qx::UserDefaults::setValue(QStringLiteral("qxSDIPretend"), false);
    const QString key = QStringLiteral("sdi-test-%1").arg(::getpid());
    const QString path = QStringLiteral("/tmp/") + qx::PretendSink::fileName(key);
    QFile::remove(path);
    ColourWindow w(Qt::magenta, {1920, 1080});
    ASSERT_TRUE(w.showAndWait());
    w.animate();
    SDIOutput* o = startOutput(key, QStringLiteral("dl:Pretend SDI 2"), QStringLiteral("720p5994"), &w);
    ASSERT_TRUE(waitUntil([&] { return isOn(*o) && QFile::exists(path); }, 10s)) << error(*o).toStdString();
    const QImage picture(path);
    QFile::remove(path);
    // A pretend output is 1920x1080 whatever the mode.
    ASSERT_EQ(picture.size(), QSize(1920, 1080));
    const QColor c = picture.pixelColor(960, 540);
    EXPECT_NEAR(c.red(), 255, 6);
    EXPECT_NEAR(c.green(), 0, 6);
    EXPECT_NEAR(c.blue(), 255, 6);
    EXPECT_TRUE(waitUntil([&] { return frames(*o) > 5; }, 5s));
}

TEST_F(SDIOutputTest, TheRateIsZeroUntilASecondHasPassedAndHeldBetweenCloseCalls) {
    ColourWindow w(Qt::white, {1920, 1080});
    ASSERT_TRUE(w.showAndWait());
    w.animate();
    SDIOutput* o = startOutput(QStringLiteral("proj"), QStringLiteral("dl:Pretend SDI 1"), QStringLiteral("1080p5994"), &w);
    ASSERT_TRUE(waitUntil([&] { return frames(*o) > 3; }, 900ms));
    EXPECT_EQ(o->status().fps, 0) << "less than a second since creation";
    qx::test::spin(1100ms);
    const int fps = o->status().fps;
    EXPECT_GT(fps, 5);
    qx::test::spin(300ms);
    EXPECT_EQ(o->status().fps, fps) << "less than a second since the last sample";
}

TEST_F(SDIOutputTest, StopEndsTheCopyAndLetsGoOfTheCard) {
    ColourWindow w(Qt::red, {1920, 1080});
    ASSERT_TRUE(w.showAndWait());
    w.animate();
    SDIOutput* o = startOutput(QStringLiteral("proj"), QStringLiteral("dl:Monitor"), QStringLiteral("1080p5994"), &w);
    ASSERT_TRUE(waitUntil([&] { return isOn(*o) && cardFrame("Monitor").shown > 5; }, 10s));
    o->stop();
    const qx::SDIStatus s = o->status();
    EXPECT_FALSE(s.on);
    EXPECT_EQ(s.frames, 0u);
    ASSERT_TRUE(waitUntil([&] { return !cardFrame("Monitor").enabled; }, 5s));
    const std::uint64_t shown = cardFrame("Monitor").shown;
    qx::test::spin(500ms);
    EXPECT_EQ(cardFrame("Monitor").shown, shown);
    // A stopped output stays stopped.
    o->start(source(&w));
    qx::test::spin(500ms);
    EXPECT_FALSE(cardFrame("Monitor").enabled);
    EXPECT_FALSE(isOn(*o));
}

// A frame the card refuses is the sink's problem: shown in the status, nothing stopped or retried.
TEST_F(SDIOutputTest, TheSinksOwnErrorShowsWhileTheCopyGoesOn) {
    ColourWindow w(Qt::red, {1920, 1080});
    ASSERT_TRUE(w.showAndWait());
    w.animate();
    SDIOutput* o = startOutput(QStringLiteral("proj"), QStringLiteral("dl:Rejecting"), QStringLiteral("1080p5994"), &w);
    ASSERT_TRUE(waitUntil([&] { return isOn(*o) && !error(*o).isEmpty(); }, 10s)) << error(*o).toStdString();
    EXPECT_EQ(error(*o), QStringLiteral("The card didn't take the frame."));
    qx::test::spin(1000ms);
    EXPECT_TRUE(isOn(*o));
    EXPECT_TRUE(cardFrame("Rejecting").enabled) << "not stopped, not opened again";
}

// ---- Failures: each sets its message and tries again 5 s later -------------------------------------

TEST_F(SDIOutputTest, ACardHeldElsewhereIsTriedAgainFiveSecondsLater) {
    std::string message;
    auto holder = qx::QXDeckLinkOutput::initWithName("Monitor", -1, "1080p5994", &message); // another app
    ASSERT_TRUE(holder) << message;
    ColourWindow w(Qt::cyan, {1920, 1080});
    ASSERT_TRUE(w.showAndWait());
    SDIOutput* o = startOutput(QStringLiteral("proj"), QStringLiteral("dl:Monitor"), QStringLiteral("1080p5994"), &w);
    const auto failedAt = Clock::now();
    EXPECT_EQ(error(*o), QStringLiteral("Monitor is busy. Another app (like ProPresenter) may be using it."));
    EXPECT_FALSE(isOn(*o));
    holder.reset(); // the other app lets go
    ASSERT_TRUE(waitUntil([&] { return isOn(*o); }, 12s)) << error(*o).toStdString();
    EXPECT_GE(secondsSince(failedAt), 4.9);
    EXPECT_FALSE(o->status().error.has_value());
    EXPECT_TRUE(waitUntil([&] { return cardFrame("Monitor").centre == QColor(Qt::cyan); }, 5s));
}

// Retries go on only while the output's owner wants it: one it no longer wants (its screen went
// elsewhere) it stops, and a stopped output stops trying.
TEST_F(SDIOutputTest, AMissingCardIsTriedAgainWhileItsOwnerWantsTheOutput) {
    ColourWindow w(Qt::yellow, {1920, 1080});
    ASSERT_TRUE(w.showAndWait());
    SDIOutput* registered = startOutput(QStringLiteral("a"), QStringLiteral("dl:Later A"), QStringLiteral("1080p5994"), &w);
    SDIOutput loose(QStringLiteral("b"), device(QStringLiteral("dl:Later B")), QStringLiteral("1080p5994"));
    loose.start(source(&w));
    EXPECT_EQ(error(*registered), QStringLiteral("Later A isn't connected."));
    EXPECT_EQ(error(loose), QStringLiteral("Later B isn't connected."));
    loose.stop(); // no longer wanted
    // The cards are plugged in.
    qx::test::useVirtualCards(R"({"cards": [{"name": "Later A", "output": {}}, {"name": "Later B", "output": {}}]})");
    ASSERT_TRUE(waitUntil([&] { return isOn(*registered); }, 12s)) << error(*registered).toStdString();
    qx::test::spin(1000ms);
    EXPECT_FALSE(isOn(loose));
    EXPECT_EQ(error(loose), QStringLiteral("Later B isn't connected."));
    EXPECT_FALSE(cardFrame("Later B").enabled);
}

// The card is unplugged while the window is copied to it: the output says so, and opens the card
// again every 5 s until it is back.
TEST_F(SDIOutputTest, ACardRemovedWhileCopyingIsReportedRetriedAndUsedAgainWhenBack) {
    ColourWindow w(Qt::magenta, {1920, 1080});
    ASSERT_TRUE(w.showAndWait());
    w.animate();
    SDIOutput* o = startOutput(QStringLiteral("proj"), QStringLiteral("dl:Monitor"), QStringLiteral("1080p5994"), &w);
    ASSERT_TRUE(waitUntil([&] { return isOn(*o) && cardFrame("Monitor").shown > 5; }, 10s)) << error(*o).toStdString();

    ASSERT_TRUE(sim::takeAway("Monitor"));
    ASSERT_TRUE(waitUntil([&] { return !isOn(*o); }, 8s));
    EXPECT_EQ(error(*o), QStringLiteral("Monitor isn't connected."));
    const std::uint64_t shownWhileAway = cardFrame("Monitor").shown;
    qx::test::spin(5500ms); // a retry finds no card either
    EXPECT_FALSE(isOn(*o));
    EXPECT_EQ(error(*o), QStringLiteral("Monitor isn't connected."));
    EXPECT_EQ(cardFrame("Monitor").shown, shownWhileAway);

    ASSERT_TRUE(sim::bringBack("Monitor"));
    w.setColour(Qt::darkCyan);
    ASSERT_TRUE(waitUntil([&] { return isOn(*o); }, 12s)) << error(*o).toStdString();
    EXPECT_FALSE(o->status().error.has_value());
    EXPECT_TRUE(waitUntil([&] { return cardFrame("Monitor").centre == QColor(Qt::darkCyan); }, 5s));
    EXPECT_GT(cardFrame("Monitor").shown, shownWhileAway);
}

TEST_F(SDIOutputTest, AWindowThatIsNotShownIsLookedForTwentyTimesThenTriedAgain) {
    ColourWindow w(Qt::blue, {1920, 1080});
    w.create(); // a window of the display, but not mapped: nothing to copy
    SDIOutput* o = startOutput(QStringLiteral("proj"), QStringLiteral("dl:Monitor"), QStringLiteral("1080p5994"), &w);
    const auto startedAt = Clock::now();
    ASSERT_TRUE(waitUntil([&] { return error(*o) == kNotFound; }, 10s)) << error(*o).toStdString();
    const double searched = secondsSince(startedAt);
    EXPECT_GE(searched, 20 * 0.150 - 0.05) << "20 lookups, each followed by a 150 ms wait";
    EXPECT_LT(searched, 6.0);
    const auto failedAt = Clock::now();
    ASSERT_TRUE(w.showAndWait());
    ASSERT_TRUE(waitUntil([&] { return isOn(*o); }, 12s)) << error(*o).toStdString();
    EXPECT_GE(secondsSince(failedAt), 4.9);
    EXPECT_TRUE(waitUntil([&] { return cardFrame("Monitor").centre == QColor(Qt::blue); }, 5s));
}

// The window leaves the display while it is copied (its native window is destroyed, the window
// object stays): the copy stops with that message and comes back once the window is shown again.
// The retry opens the card again while the first sink still holds it.
TEST_F(SDIOutputTest, ACopyThatStopsIsStartedAgainFiveSecondsLater) {
    ColourWindow w(Qt::red, {1920, 1080});
    ASSERT_TRUE(w.showAndWait());
    SDIOutput* o = startOutput(QStringLiteral("proj"), QStringLiteral("dl:Monitor"), QStringLiteral("1080p5994"), &w);
    ASSERT_TRUE(waitUntil([&] { return isOn(*o); }, 10s)) << error(*o).toStdString();
    w.destroy();
    ASSERT_TRUE(waitUntil([&] { return !error(*o).isEmpty(); }, 5s));
    const auto stoppedAt = Clock::now();
    EXPECT_EQ(error(*o), QStringLiteral("Copying the screen stopped: The window was closed."));
    EXPECT_FALSE(isOn(*o));
    w.setColour(Qt::green);
    ASSERT_TRUE(w.showAndWait());
    ASSERT_TRUE(waitUntil([&] { return isOn(*o); }, 12s)) << error(*o).toStdString();
    EXPECT_GE(secondsSince(stoppedAt), 4.9);
    EXPECT_TRUE(waitUntil([&] { return cardFrame("Monitor").centre == QColor(Qt::green); }, 5s));
}

TEST_F(SDIOutputTest, AWindowThatIsGoneEndsTheRetries) {
    auto w = std::make_unique<ColourWindow>(Qt::red, QSize(1920, 1080));
    ASSERT_TRUE(w->showAndWait());
    SDIOutput* o = startOutput(QStringLiteral("proj"), QStringLiteral("dl:Monitor"), QStringLiteral("1080p5994"), w.get());
    ASSERT_TRUE(waitUntil([&] { return isOn(*o); }, 10s)) << error(*o).toStdString();
    w.reset();
    ASSERT_TRUE(waitUntil([&] { return !error(*o).isEmpty(); }, 5s));
    EXPECT_EQ(error(*o), QStringLiteral("Copying the screen stopped: The window was closed."));
    // A retry would open the card again, which shows black first.
    const std::uint64_t shown = cardFrame("Monitor").shown;
    qx::test::spin(6500ms);
    EXPECT_EQ(cardFrame("Monitor").shown, shown);
    EXPECT_EQ(error(*o), QStringLiteral("Copying the screen stopped: The window was closed."));
}

TEST_F(SDIOutputTest, AWindowGoneBeforeTheCopyBeginsEndsQuietly) {
    auto w = std::make_unique<ColourWindow>(Qt::red, QSize(1920, 1080));
    ASSERT_TRUE(w->showAndWait());
    SDIOutput* o = startOutput(QStringLiteral("proj"), QStringLiteral("dl:Monitor"), QStringLiteral("1080p5994"), w.get());
    w.reset(); // before the capture task runs
    qx::test::spin(4000ms); // past the 20 lookups it would have made
    const qx::SDIStatus s = o->status();
    EXPECT_FALSE(s.error.has_value());
    EXPECT_FALSE(s.on);
    EXPECT_EQ(s.frames, 1u) << "the card shows the black of its opening, nothing since";
}
