// Window capture on the test X server: real windows, Composite, MIT-SHM and Damage.
#include "ColourWindow.h"
#include "TestEnv.h"

#include "platform/ScreenCapture.h"
#include "platform/SerialQueue.h"
#include "platform/WindowCapture.h"

#include <gtest/gtest.h>

#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using qx::platform::WindowCapture;
using qx::test::ColourWindow;
using qx::test::waitUntil;

namespace {

struct Seen {
    int width = 0, height = 0;
    QColor centre;
    QColor corner;
};

// What the capture hands over, kept from whichever thread it runs on.
struct Collector {
    mutable std::mutex m;
    std::vector<Seen> frames;
    std::optional<QString> stopped;
    int framesAfterStop = 0;

    WindowCapture::FrameHandler onFrame() {
        return [this](const WindowCapture::Frame& f) {
            std::lock_guard lock(m);
            if (stopped)
                ++framesAfterStop;
            frames.push_back({f.width, f.height, qx::test::bgraAt(f.pixels, f.bytesPerRow, f.width / 2, f.height / 2),
                              qx::test::bgraAt(f.pixels, f.bytesPerRow, 2, 2)});
        };
    }
    WindowCapture::StopHandler onStop() {
        return [this](const QString& reason) {
            std::lock_guard lock(m);
            stopped = reason;
        };
    }
    std::size_t count() const {
        std::lock_guard lock(m);
        return frames.size();
    }
    Seen last() const {
        std::lock_guard lock(m);
        return frames.empty() ? Seen{} : frames.back();
    }
};

std::unique_ptr<WindowCapture> startCapture(QWindow& w, Collector& c, int maxPerSecond = 60) {
    auto capture = WindowCapture::open();
    EXPECT_TRUE(capture);
    if (!capture)
        return nullptr;
    QString error;
    EXPECT_TRUE(capture->start(w.winId(), maxPerSecond, c.onFrame(), c.onStop(), &error)) << error.toStdString();
    return capture;
}

} // namespace

TEST(WindowCapture, AvailableOnTheTestDisplay) {
    EXPECT_TRUE(qx::platform::ScreenCapture::windowCaptureAvailable());
    EXPECT_EQ(qx::platform::ScreenCapture::preflight(), qx::platform::ScreenCapture::Access::Granted);
}

TEST(WindowCapture, FirstPictureAtOnceThenOnlyWhenTheWindowChanges) {
    ColourWindow w(Qt::red);
    ASSERT_TRUE(w.showAndWait());
    Collector c;
    auto capture = startCapture(w, c);
    ASSERT_TRUE(waitUntil([&] { return c.count() >= 1; }, 5s));
    const Seen first = c.last();
    EXPECT_EQ(first.width, 640);
    EXPECT_EQ(first.height, 360);
    EXPECT_EQ(first.centre, QColor(Qt::red));

    // An idle window sends nothing: a picture only follows a drawing of the window.
    qx::test::spin(300ms);
    const std::size_t frames = c.count();
    const int paints = w.painted();
    qx::test::spin(1000ms);
    EXPECT_LE(c.count() - frames, std::size_t(w.painted() - paints));

    w.setColour(Qt::blue);
    ASSERT_TRUE(waitUntil([&] { return c.last().centre == QColor(Qt::blue); }, 5s));
    EXPECT_FALSE(c.stopped);
}

TEST(WindowCapture, CoveredWindowIsCopiedWhole) {
    ColourWindow under(Qt::green);
    ASSERT_TRUE(under.showAndWait());
    ColourWindow over(Qt::magenta); // same place, drawn on top
    ASSERT_TRUE(over.showAndWait());
    over.raise();
    Collector c;
    auto capture = startCapture(under, c);
    ASSERT_TRUE(waitUntil([&] { return c.last().centre == QColor(Qt::green); }, 5s))
        << c.last().centre.name().toStdString();
    EXPECT_EQ(c.last().corner, QColor(Qt::green));
}

TEST(WindowCapture, FollowsAResize) {
    ColourWindow w(Qt::yellow);
    ASSERT_TRUE(w.showAndWait());
    Collector c;
    auto capture = startCapture(w, c);
    ASSERT_TRUE(waitUntil([&] { return c.count() >= 1; }, 5s));
    w.resize(1280, 720);
    ASSERT_TRUE(waitUntil([&] { return c.last().width == 1280 && c.last().height == 720; }, 5s));
    w.setColour(Qt::cyan);
    ASSERT_TRUE(waitUntil([&] { return c.last().centre == QColor(Qt::cyan); }, 5s));
    EXPECT_EQ(c.last().width, 1280);
}

TEST(WindowCapture, StopsOnceWhenTheWindowIsDestroyed) {
    auto w = std::make_unique<ColourWindow>(Qt::red);
    ASSERT_TRUE(w->showAndWait());
    Collector c;
    auto capture = startCapture(*w, c);
    ASSERT_TRUE(waitUntil([&] { return c.count() >= 1; }, 5s));
    w.reset();
    ASSERT_TRUE(waitUntil([&] { return c.stopped.has_value(); }, 5s));
    EXPECT_EQ(*c.stopped, QStringLiteral("The window was closed."));
    qx::test::spin(200ms);
    EXPECT_EQ(c.framesAfterStop, 0);
}

TEST(WindowCapture, FindsOnlyWindowsThatAreShown) {
    ColourWindow shown(Qt::red);
    ASSERT_TRUE(shown.showAndWait());
    ColourWindow hidden(Qt::red);
    hidden.create(); // has an X window, never mapped
    auto capture = WindowCapture::open();
    ASSERT_TRUE(capture);
    struct Case {
        const char* what;
        std::uint64_t id;
        bool found;
    };
    const Case cases[] = {
        {"shown", shown.winId(), true},
        {"created, not shown", hidden.winId(), false},
        {"no window", 0, false},
        {"no such window", 0x3fffffff, false},
        {"not an X id", 0x1'0000'0001ull, false},
    };
    for (const Case& k : cases)
        EXPECT_EQ(capture->isShown(k.id), k.found) << k.what;
    shown.hide();
    ASSERT_TRUE(waitUntil([&] { return !capture->isShown(shown.winId()); }, 5s));
}

TEST(WindowCapture, StartFailsForAWindowThatIsGone) {
    auto capture = WindowCapture::open();
    ASSERT_TRUE(capture);
    Collector c;
    QString error;
    EXPECT_FALSE(capture->start(0x3fffffff, 60, c.onFrame(), c.onStop(), &error));
    EXPECT_EQ(error, QStringLiteral("The window was closed."));
}

TEST(WindowCapture, NeverMoreThanTheAskedRate) {
    ColourWindow w(Qt::black);
    ASSERT_TRUE(w.showAndWait());
    int tick = 0;
    QTimer animate;
    QObject::connect(&animate, &QTimer::timeout, [&] { w.setColour(QColor::fromHsv(tick++ % 360, 255, 255)); });
    animate.start(4);
    Collector c;
    auto capture = startCapture(w, c, 20);
    ASSERT_TRUE(waitUntil([&] { return c.count() >= 1; }, 5s));
    const std::size_t before = c.count();
    qx::test::spin(2000ms);
    const std::size_t taken = c.count() - before;
    // 20 a second over 2 s, plus the one that may fall due at the very end.
    EXPECT_LE(taken, 41u);
    EXPECT_GE(taken, 10u) << "the window changed all the time";
    EXPECT_GE(w.painted(), 100) << "the window was not animated";
}

// At the full rate a changing window's pictures are handed over at least 1/60 s apart, however late
// a read was woken: a late one moves the next one back rather than bunching two together.
TEST(WindowCapture, PicturesAreHandedOverAtLeastAFrameApart) {
    ColourWindow w(Qt::black);
    ASSERT_TRUE(w.showAndWait());
    int tick = 0;
    QTimer animate;
    QObject::connect(&animate, &QTimer::timeout, [&] { w.setColour(QColor::fromHsv(tick++ % 360, 255, 255)); });
    animate.start(3);
    std::mutex m;
    std::vector<std::chrono::steady_clock::time_point> handed;
    Collector c;
    auto capture = WindowCapture::open();
    ASSERT_TRUE(capture);
    QString error;
    ASSERT_TRUE(capture->start(
        w.winId(), 60,
        [&](const WindowCapture::Frame&) {
            std::lock_guard lock(m);
            handed.push_back(std::chrono::steady_clock::now());
        },
        c.onStop(), &error))
        << error.toStdString();
    qx::test::spin(3000ms);
    capture.reset();
    std::lock_guard lock(m);
    ASSERT_GE(handed.size(), 60u) << "the window changed all the time";
    std::chrono::steady_clock::duration closest = std::chrono::hours(1);
    for (std::size_t i = 1; i < handed.size(); ++i)
        closest = std::min(closest, handed[i] - handed[i - 1]);
    // A little below 1/60 s for the moment between the capture's own clock reading and ours.
    EXPECT_GE(closest, 16500us) << "closest hand-overs " << std::chrono::duration<double, std::milli>(closest).count()
                                << " ms apart, of " << handed.size();
}

// A slow receiver (a card that takes a frame every 100 ms) gets the newest picture each time,
// never a queue of older ones.
TEST(WindowCapture, ASlowReceiverGetsTheNewestPictureNotAQueue) {
    ColourWindow w(QColor(0, 0, 0));
    ASSERT_TRUE(w.showAndWait());
    std::atomic<int> drawn{0}; // the counter the window was last told to show (in its red channel)
    QTimer animate;
    QObject::connect(&animate, &QTimer::timeout, [&] {
        drawn = (drawn + 1) % 256;
        w.setColour(QColor(drawn, 0, 0));
    });
    animate.start(10);

    qx::SerialQueue queue(QStringLiteral("qx.test.frames"));
    std::mutex m;
    std::vector<int> lags;
    std::unique_ptr<WindowCapture> capture;
    queue.sync([&] {
        capture = WindowCapture::open();
        ASSERT_TRUE(capture);
        QString error;
        ASSERT_TRUE(capture->start(
            w.winId(), 60,
            [&](const WindowCapture::Frame& f) {
                const int shown = qx::test::bgraAt(f.pixels, f.bytesPerRow, f.width / 2, f.height / 2).red();
                const int now = drawn.load();
                {
                    std::lock_guard lock(m);
                    lags.push_back((now - shown + 256) % 256);
                }
                std::this_thread::sleep_for(100ms);
            },
            [](const QString&) {}, &error));
    });
    qx::test::spin(2000ms);
    animate.stop();
    queue.sync([&] { capture.reset(); });

    std::lock_guard lock(m);
    ASSERT_GE(lags.size(), 5u);
    EXPECT_LE(lags.size(), 22u) << "more pictures than a receiver taking 100 ms each can take";
    // The page draws every 10 ms while each picture is held 100 ms: with a queue the lag would grow
    // by about ten steps per picture. Newest-only keeps it to the few steps since the read.
    for (std::size_t i = 1; i < lags.size(); ++i)
        EXPECT_LE(lags[i], 6) << "picture " << i;
}
