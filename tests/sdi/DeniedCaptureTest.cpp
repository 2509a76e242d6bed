// On a display without Composite no window can be copied: the SDI output says so (the screen
// recording text) and tries again every 5 s.
#include "SimFixture.h"
#include "ColourWindow.h"
#include "OwnDisplay.h"
#include "TestEnv.h"

#include "decklink/sim/SimDriver.h"
#include "platform/WindowCapture.h"
#include "sdi/SDIOutput.h"
#include "sdi/WindowFrameSource.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using qx::SDIOutput;
using qx::test::waitUntil;

TEST(SDIOutputDenied, CaptureDeniedIsReportedAndTriedAgain) {
    ASSERT_TRUE(qx::test::ownDisplayArguments().contains("-extension Composite"));
    EXPECT_EQ(qx::platform::WindowCapture::open(), nullptr);

    qx::test::useVirtualCards(R"({"cards": [{"name": "Monitor", "output": {}}]})");
    qx::test::ColourWindow w(Qt::red, {1920, 1080});
    ASSERT_TRUE(w.showAndWait());
    qx::SDICopies copies;
    copies.put(QStringLiteral("proj"),
               std::make_unique<SDIOutput>(QStringLiteral("proj"),
                                           *qx::SDIDevices::fromId(QStringLiteral("dl:Monitor")),
                                           QStringLiteral("1080p5994")));
    SDIOutput* o = copies.get(QStringLiteral("proj"));
    qx::WindowFrameSource source(&w);
    o->start(&source);
    const QString denied = QStringLiteral(
        "Quorvix can't copy windows here: it needs an X11 session with Composite, MIT-SHM and Damage.");
    ASSERT_TRUE(waitUntil([&] { return o->status().error == denied; }, 5s))
        << o->status().error.value_or(QString()).toStdString();
    EXPECT_FALSE(o->status().on);

    // The retry opens the card again (which shows black first) and is denied again.
    const std::uint64_t opened = qx::decklink::sim::outputSnapshot("Monitor")->framesShown;
    qx::test::spin(4000ms);
    EXPECT_EQ(qx::decklink::sim::outputSnapshot("Monitor")->framesShown, opened) << "not before 5 s";
    ASSERT_TRUE(waitUntil([&] { return qx::decklink::sim::outputSnapshot("Monitor")->framesShown > opened; }, 4s));
    qx::test::spin(500ms);
    EXPECT_EQ(o->status().error, denied);
    copies.remove(QStringLiteral("proj"));
}
