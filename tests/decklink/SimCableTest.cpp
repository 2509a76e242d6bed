// The virtual driver's SDI cable: what an output plays arrives at the cabled input, in the input's
// own pixel format; an idle output leaves the input its own test picture.
#include "SimFixture.h"

#include "decklink/QXDeckLinkInput.h"
#include "decklink/QXDeckLinkOutput.h"
#include "decklink/sim/SimDriver.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QImage>

#include <mutex>

using qx::QXDeckLinkInput;
using qx::QXDeckLinkOutput;
namespace sim = qx::decklink::sim;

namespace {

const char* kCards = R"({
  "cards": [
    {"name": "Out", "output": {"pace": false}},
    {"name": "In", "input": {"timing": "manual", "signal": {"mode": "1080p5994", "format": "yuv"}}},
    {"name": "In RGB", "input": {"timing": "manual", "signal": {"mode": "1080p5994", "format": "rgb"}}},
    {"name": "Out 2", "output": {"pace": false}},
    {"name": "Loose", "input": {"timing": "manual"}}
  ],
  "cables": [
    {"from": "Out", "to": "In"},
    {"from": "Out 2", "to": "In RGB"},
    {"from": "Nobody", "to": "Loose"}
  ]
})";

struct Latest {
    std::mutex m;
    QImage picture;
    QXDeckLinkInput::OnFrame callback() {
        return [this](std::optional<std::span<const std::uint8_t>> jpeg) {
            if (!jpeg)
                return;
            QImage decoded = QImage::fromData(jpeg->data(), int(jpeg->size()), "JPG");
            std::lock_guard lock(m);
            picture = decoded;
        };
    }
    QColor at(double fx, double fy) {
        std::lock_guard lock(m);
        if (picture.isNull())
            return {};
        return picture.pixelColor(int(fx * picture.width()), int(fy * picture.height()));
    }
};

std::shared_ptr<QXDeckLinkInput> openInput(const std::string& card, Latest& latest) {
    std::string error;
    auto in = QXDeckLinkInput::initWithName(card, -1, 640, 360, 60, 0.9, latest.callback(), &error);
    EXPECT_TRUE(in) << error;
    if (in) {
        // Each frame a 60th of a second after the last, so the rate limit lets every one through.
        auto t = std::make_shared<double>(0);
        in->setClock([t] { return *t += 1.0 / 59.0; });
    }
    return in;
}

// A BGRA picture of one colour, played out once.
void play(QXDeckLinkOutput& out, QColor c) {
    std::vector<std::uint8_t> bytes(std::size_t(out.width()) * out.height() * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        bytes[i] = std::uint8_t(c.blue()), bytes[i + 1] = std::uint8_t(c.green()), bytes[i + 2] = std::uint8_t(c.red());
        bytes[i + 3] = 255;
    }
    out.sendPixelBuffer(qx::QXPixelBuffer{bytes.data(), out.width(), out.height(), std::size_t(out.width()) * 4});
}

void expectNear(QColor got, QColor want, const char* what) {
    EXPECT_NEAR(got.red(), want.red(), 8) << what;
    EXPECT_NEAR(got.green(), want.green(), 8) << what;
    EXPECT_NEAR(got.blue(), want.blue(), 8) << what;
}

const QColor kWhiteBar(191, 191, 191);

} // namespace

TEST(SimCable, TheInputReceivesWhatTheCabledOutputPlaysInEitherPixelFormat) {
    qx::test::useVirtualCards(kCards);
    struct Case {
        const char* output;
        const char* input;
        const char* mode;
    };
    // The input follows the output's mode (a format change), in its own 4:2:2 or RGB format.
    const Case cases[] = {{"Out", "In", "720p5994"}, {"Out 2", "In RGB", "1080p50"}};
    for (const Case& c : cases) {
        Latest latest;
        auto in = openInput(c.input, latest);
        ASSERT_TRUE(in);
        ASSERT_TRUE(sim::step(c.input, 3));
        expectNear(latest.at(1.0 / 16, 0.3), kWhiteBar, "idle output: the input's own colour bars");

        std::string error;
        auto out = QXDeckLinkOutput::initWithName(c.output, -1, c.mode, &error);
        ASSERT_TRUE(out) << error;
        play(*out, QColor(255, 128, 0));
        ASSERT_TRUE(sim::step(c.input, 4));
        EXPECT_EQ(sim::inputSnapshot(c.input)->mode, sim::modeInfo(c.mode)->code) << c.input;
        expectNear(latest.at(0.5, 0.5), QColor(255, 128, 0), c.input);
        expectNear(latest.at(0.05, 0.3), QColor(255, 128, 0), c.input);

        play(*out, QColor(20, 40, 220));
        ASSERT_TRUE(sim::step(c.input, 1));
        expectNear(latest.at(0.5, 0.5), QColor(20, 40, 220), c.input);

        // The output stops: the input's own signal and whole test picture come back.
        out.reset();
        ASSERT_TRUE(sim::step(c.input, 4));
        EXPECT_EQ(sim::inputSnapshot(c.input)->mode, sim::modeInfo("1080p5994")->code) << c.input;
        expectNear(latest.at(1.0 / 16, 0.3), kWhiteBar, c.input);
        in->stop();
    }
}

TEST(SimCable, AnInputWithoutACabledOutputKeepsItsColourBars) {
    qx::test::useVirtualCards(kCards);
    Latest latest;
    auto in = openInput("Loose", latest); // its cable names no card
    ASSERT_TRUE(in);
    std::string error;
    auto out = QXDeckLinkOutput::initWithName("Out", -1, "1080p5994", &error);
    ASSERT_TRUE(out) << error;
    play(*out, QColor(255, 128, 0));
    ASSERT_TRUE(sim::step("Loose", 3));
    expectNear(latest.at(1.0 / 16, 0.3), kWhiteBar, "bars");
    expectNear(latest.at(7.0 / 16, 0.3), QColor(0, 191, 0), "the fourth bar, green");
}

// The run script's demo: what the SDI output plays comes back on the multiview's input card.
TEST(SimCable, TheDemoCablesTheMonitorToTheRecorder) {
    const std::string path =
        QDir(qx::test::sourceDir()).filePath(QStringLiteral("resources/demo-cards.json")).toStdString();
    ::setenv("QX_DECKLINK_SIM", path.c_str(), 1);
    std::string error;
    auto out = QXDeckLinkOutput::initWithName("DeckLink Mini Monitor 4K", -1, "1080p5994", &error);
    ASSERT_TRUE(out) << error;
    play(*out, QColor(30, 200, 90));
    Latest latest;
    auto in = openInput("DeckLink Mini Recorder 4K", latest);
    ASSERT_TRUE(in);
    ASSERT_TRUE(qx::test::waitUntil(
        [&] {
            const QColor c = latest.at(0.5, 0.5);
            return c.isValid() && std::abs(c.green() - 200) <= 8 && std::abs(c.red() - 30) <= 8;
        },
        std::chrono::seconds(5)))
        << latest.at(0.5, 0.5).name().toStdString();
    in->stop();
}
