// A screen copied to SDI under a real X11 window manager (openbox, xfwm4): the page is drawn
// offscreen, so what a user does with the desktop, switching workspaces or showing the desktop,
// touches no window of the copy and the card keeps getting the page at its rate.
#include "PageScript.h"
#include "SimFixture.h"
#include "TestEnv.h"
#include "WindowManager.h"

#include "platform/UserDefaults.h"
#include "screens/OutputScreens.h"
#include "screens/OutputWindow.h"
#include "sdi/SDIOutput.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QWebEngineProfile>

#include <chrono>
#include <functional>
#include <memory>

using namespace std::chrono_literals;
using qx::test::waitUntil;

namespace {

struct Case {
    qx::test::WindowManagerKind manager;
    const char* device;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.manager.name << ", " << c.device; }

class SDIUnderWindowManager : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        qx::test::useVirtualCards(R"({"cards": [{"name": "Monitor", "output": {"keepLastFrame": false}}]})");
        qx::UserDefaults::setValue(QStringLiteral("qxSDIPretend"), true);
        ASSERT_TRUE(wm_.start()) << wm_.error().toStdString();
        profile_ = std::make_unique<QWebEngineProfile>();
        screens_ = std::make_unique<qx::OutputScreens>(nullptr, profile_.get());
        // A key of its own: a pretend device writes its picture to a file named after the key.
        screens_->openScreen(key_);
        window_ = screens_->open().value(key_);
        ASSERT_NE(window_, nullptr);
        ASSERT_TRUE(qx::test::loadHtml(window_->page(), QString::fromUtf8(qx::test::animatedPage)));
    }
    void TearDown() override {
        if (screens_) {
            screens_->assign(key_, QStringLiteral("none"), std::nullopt);
            EXPECT_TRUE(waitUntil([&] { return screens_->running().isEmpty(); }, 5s));
        }
        screens_.reset(); // its windows' pages go before the profile
        QFile::remove(QStringLiteral("/tmp/qx-sdi-%1.jpg").arg(key_));
    }

    struct Rates {
        double page = 0;
        double card = 0;
    };
    // Frames the page drew and frames that reached the device, a second, over `length`.
    Rates ratesOver(qx::SDIOutput* copy, std::chrono::milliseconds length) {
        const auto frames = [&] { return qx::test::runScript(window_->page(), QStringLiteral("window.qxFrames")).toDouble(); };
        const double drawn = frames();
        const quint64 sent = copy->status().frames;
        const auto t0 = std::chrono::steady_clock::now();
        qx::test::spin(length);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        return {(frames() - drawn) / seconds, double(copy->status().frames - sent) / seconds};
    }

    const QString key_ = QStringLiteral("wm-%1").arg(QCoreApplication::applicationPid());
    qx::test::WindowManager wm_{GetParam().manager};
    std::unique_ptr<QWebEngineProfile> profile_;
    std::unique_ptr<qx::OutputScreens> screens_;
    qx::OutputWindow* window_ = nullptr; // deletes itself when closed
};

// The root's list of the windows the manager manages (xfwm4 removes the list when it is empty).
QString clientList() { return qx::test::x11Tool(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST")}); }
int managedWindows() { return int(clientList().count(QLatin1String("0x"))); }

TEST_P(SDIUnderWindowManager, TheCopyKeepsThePagesRateAcrossAWorkspaceSwitchAndShowDesktop) {
    ASSERT_TRUE(waitUntil([] { return managedWindows() == 1; }, 10s))
        << "the screen on the display first: " << clientList().toStdString();
    screens_->assign(key_, QString::fromLatin1(GetParam().device), QStringLiteral("1080p5994"));
    qx::SDIOutput* copy = screens_->running().get(key_);
    ASSERT_NE(copy, nullptr);
    ASSERT_TRUE(waitUntil([&] { return copy->status().on && copy->status().frames > 30; }, 20s))
        << copy->status().error.value_or(QString()).toStdString();
    // Off the desktop altogether: nothing of it for the manager to unmap, cover or list.
    EXPECT_TRUE(waitUntil([] { return managedWindows() == 0; }, 5s)) << clientList().toStdString();

    const struct Step {
        const char* name;
        std::function<bool()> act;
    } steps[] = {
        {"as assigned", [] { return true; }},
        {"on the second workspace", [] { return qx::test::switchWorkspace(1); }},
        {"with the desktop shown", [] { return qx::test::showDesktop(true); }},
        {"back on the first workspace, desktop hidden", [] { return qx::test::showDesktop(false) && qx::test::switchWorkspace(0); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        ASSERT_TRUE(step.act());
        const Rates r = ratesOver(copy, 2000ms);
        // The page keeps its display rate (a hidden one gets one animation frame a second or
        // none), and the copy follows it; bench/sdi measures the rates themselves.
        EXPECT_GT(r.page, 20) << "the page's animation frames run";
        EXPECT_GE(r.card, 0.85 * r.page) << r.card << " frames to the device a second, the page drew " << r.page;
        const qx::SDIStatus s = copy->status();
        EXPECT_TRUE(s.on);
        EXPECT_FALSE(s.error.has_value()) << s.error.value_or(QString()).toStdString();
        EXPECT_EQ(qx::test::runScript(window_->page(), QStringLiteral("document.visibilityState")), "visible");
    }
    EXPECT_EQ(screens_->running().get(key_), copy) << "the copy was never replaced";
}

INSTANTIATE_TEST_SUITE_P(Managers, SDIUnderWindowManager,
                         ::testing::Values(Case{qx::test::openbox, "dl:Monitor"}, Case{qx::test::openbox, "dl:Pretend SDI 1"},
                                           Case{qx::test::xfwm4, "dl:Monitor"}, Case{qx::test::xfwm4, "dl:Pretend SDI 1"}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.manager.name) +
                                    (QByteArray(info.param.device).contains("Pretend") ? "Pretend" : "Card");
                         });

} // namespace
