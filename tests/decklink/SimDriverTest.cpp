/*
 * Checks the JSON reader behind the virtual cards, then the demo's card description through the
 * public device lists. A failed parse gives a null value and an error text, and a missing key or a
 * wrong type gives null or the caller's fallback. The last test points QX_DECKLINK_SIM at the
 * shipped file before it asks for the driver or its devices.
 */
#include "CommaLocale.h"
#include "SimFixture.h"

#include "decklink/QXDeckLinkInput.h"
#include "decklink/QXDeckLinkOutput.h"
#include "decklink/sim/Json.h"

#include <gtest/gtest.h>

#include <QDir>

#include <string>
#include <vector>

using qx::decklink::sim::parseJson;

TEST(SimJson, ReadsNestedValuesAndEscapes) {
    const auto v = parseJson(R"({"a": [1, 2.5, -3e2], "s": "x\"\u00e9\ud83d\ude00\n", "t": true, "n": null, "o": {}})");
    ASSERT_TRUE(v.isObject());
    ASSERT_EQ(v["a"].array().size(), 3u);
    EXPECT_EQ(v["a"].array()[1].toNumber(), 2.5);
    EXPECT_EQ(v["a"].array()[2].toNumber(), -300);
    EXPECT_EQ(v["s"].toString(), "x\"\xC3\xA9\xF0\x9F\x98\x80\n");
    EXPECT_TRUE(v["t"].toBool());
    EXPECT_TRUE(v["n"].isNull());
    EXPECT_TRUE(v["o"].isObject());
    EXPECT_TRUE(v["missing"].isNull());
    EXPECT_EQ(v["s"].toNumber(7), 7); // wrong type: the fallback
}

TEST(SimJson, ReadsFractionsWhateverTheProcesssLocale) {
    // Under a decimal comma, strtod stops at the point and would read 2.5 as 2.
    qx::test::CommaLocale comma;
    ASSERT_TRUE(comma.active()) << comma.error();
    const auto v = parseJson(R"([2.5, 0.125, -1.5e1])");
    ASSERT_EQ(v.array().size(), 3u);
    EXPECT_EQ(v.array()[0].toNumber(), 2.5);
    EXPECT_EQ(v.array()[1].toNumber(), 0.125);
    EXPECT_EQ(v.array()[2].toNumber(), -15);
}

TEST(SimJson, RefusesBrokenDocumentsWithAnOffset) {
    // Nesting this deep must end in an error, not in an exhausted stack.
    const std::string deep(100000, '[');
    for (const std::string& doc : std::vector<std::string>{"", "{", "[1,]", "{\"a\" 1}", "\"abc", "tru", "1 2", "{\"a\":1}}", "\"\\u12\"",
                                  "\"a\nb\"", "-", deep}) {
        std::string error;
        EXPECT_TRUE(parseJson(doc, &error).isNull()) << doc.substr(0, 20);
        // A valid null also gives a null value, so the error text is what shows the refusal.
        EXPECT_NE(error.find("at offset"), std::string::npos) << doc.substr(0, 20);
    }
}

// The description the run script and the demo use: a broken edit would leave them without cards.
TEST(SimDemoCards, TheShippedDescriptionHasAnOutputAndAnInputCard) {
    const std::string path =
        QDir(qx::test::sourceDir()).filePath(QStringLiteral("resources/demo-cards.json")).toStdString();
    ::setenv("QX_DECKLINK_SIM", path.c_str(), 1);
    EXPECT_NE(qx::QXDeckLinkOutput::driverVersion(), std::nullopt);
    EXPECT_EQ(qx::QXDeckLinkOutput::devices(),
              (std::vector<qx::QXDeckLinkDevice>{{0, "DeckLink Mini Monitor 4K", "DeckLink Mini Monitor 4K"}}));
    // The number is 1 although this card is alone in its list, so it is no list position.
    EXPECT_EQ(qx::QXDeckLinkInput::devices(),
              (std::vector<qx::QXDeckLinkDevice>{{1, "DeckLink Mini Recorder 4K", "DeckLink Mini Recorder 4K"}}));
}
