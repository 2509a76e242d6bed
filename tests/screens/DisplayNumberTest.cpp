// Display numbers and where a screen goes, worked out without a display.
#include "screens/core/DisplayNumber.h"
#include "screens/core/Placement.h"

#include <gtest/gtest.h>

using namespace qx;
using platform::DisplayIdentity;

namespace {

// An EDID base block: header, manufacturer, product code, serial number and, optionally, a
// serial-number descriptor in the first descriptor slot.
QByteArray edid(const char maker[3], quint16 product, quint32 serial, const QByteArray& serialText = {}) {
    // Every byte not set below stays zero, so a field a test leaves alone reads as absent.
    QByteArray b(128, '\0');
    const char header[] = {0, char(0xff), char(0xff), char(0xff), char(0xff), char(0xff), char(0xff), 0};
    memcpy(b.data(), header, 8);
    // EDID packs the maker's three letters into five bits each, with A as 1, and stores the result
    // high byte first. "DEL" gives 4, 5 and 12, so m is 0x10ac and bytes 8 and 9 are 0x10 and
    // 0xac.
    const quint16 m = quint16((maker[0] - '@') << 10 | (maker[1] - '@') << 5 | (maker[2] - '@'));
    b[8] = char(m >> 8);
    b[9] = char(m & 0xff);
    // Product and serial are stored low byte first, unlike the maker: 0xa0b1 becomes b1 a0, and
    // 12345 (0x3039) becomes 39 30 00 00.
    b[10] = char(product & 0xff);
    b[11] = char(product >> 8);
    for (int i = 0; i < 4; ++i)
        b[12 + i] = char((serial >> (8 * i)) & 0xff);
    // The four 18-byte slots start at 54, 72, 90 and 108. A non-zero start marks a timing, so a
    // parser looking for text descriptors must skip these slots.
    for (int slot = 54; slot <= 108; slot += 18)
        b[slot] = 1; // timing descriptors
    if (!serialText.isEmpty()) {
        // Three zero bytes and the tag 0xff turn the first slot into a serial-number text. Byte 58
        // is still zero, and the text fills bytes 59 to 71.
        b[54] = b[55] = b[56] = 0;
        b[57] = char(0xff);
        // A newline ends the text and spaces fill the rest: the ten characters of "H4ZN900123" get
        // a newline and two spaces. A 13-character serial leaves no room for the newline, which
        // the truncating leftJustified cuts off again.
        QByteArray text = serialText.left(13) + '\n';
        text = text.leftJustified(13, ' ', true);
        memcpy(b.data() + 59, text.constData(), 13);
    }
    return b;
}

} // namespace

TEST(DisplayNumber, EdidIdentityIsMakerProductAndSerial) {
    EXPECT_EQ(DisplayNumber::edidIdentity(edid("DEL", 0xa0b1, 12345)), QByteArray("DEL:a0b1:12345:"));
    // The product is written in hex without leading zeros, and a serial text is enough for an
    // identity even when the numeric serial is 0.
    EXPECT_EQ(DisplayNumber::edidIdentity(edid("SAM", 0x0f00, 0, "H4ZN900123")), QByteArray("SAM:f00:0:H4ZN900123"));
    EXPECT_TRUE(DisplayNumber::edidIdentity(edid("DEL", 0xa0b1, 0)).isEmpty()) << "no serial, no identity";
    QByteArray broken = edid("DEL", 0xa0b1, 12345);
    // Damages the fixed header, which must match before any other field counts.
    broken[1] = 0;
    EXPECT_TRUE(DisplayNumber::edidIdentity(broken).isEmpty());
    EXPECT_TRUE(DisplayNumber::edidIdentity(edid("DEL", 0xa0b1, 12345).left(100)).isEmpty());
}

TEST(DisplayNumber, TheMostSpecificIdentityDecides) {
    const QByteArray dell = edid("DEL", 0xa0b1, 12345);
    const QByteArray dellTwin = edid("DEL", 0xa0b1, 12346);
    const QByteArray noSerial = edid("DEL", 0xa0b1, 0);

    // The same display keeps its number on another port and under another monitor name.
    EXPECT_EQ(DisplayNumber::of({dell, "HDMI-1", "HDMI-1"}), DisplayNumber::of({dell, "DP-2", "Left"}));
    // Two displays of one model are told apart by their serials.
    EXPECT_NE(DisplayNumber::of({dell, "HDMI-1", "HDMI-1"}), DisplayNumber::of({dellTwin, "HDMI-1", "HDMI-1"}));
    // Without a serial, the output decides: twins without serials on two ports differ.
    EXPECT_NE(DisplayNumber::of({noSerial, "HDMI-1", "x"}), DisplayNumber::of({noSerial, "HDMI-2", "x"}));
    // An EDID without a serial counts as no EDID at all, and once an output is known the monitor's
    // name has no say.
    EXPECT_EQ(DisplayNumber::of({noSerial, "HDMI-1", "x"}), DisplayNumber::of({{}, "HDMI-1", "y"}));
    // Without an output, the monitor's name.
    EXPECT_EQ(DisplayNumber::of({{}, {}, "Stage"}), DisplayNumber::of({{}, {}, "Stage"}));
    EXPECT_NE(DisplayNumber::of({{}, {}, "Stage"}), DisplayNumber::of({{}, {}, "Side"}));
    EXPECT_NE(DisplayNumber::of({{}, {}, "HDMI-1"}), DisplayNumber::of({{}, "HDMI-1", {}}))
        << "an output and a monitor of the same name are different identities";
    EXPECT_EQ(DisplayNumber::of({}), 0u);
}

TEST(DisplayNumber, ACompositorsSerialIdentifiesTheDisplayElseItsConnector) {
    // Wayland: no EDID; the output is the connector, make, model and serial as the compositor says.
    const auto reported = [](const char* connector, const char* make, const char* model, const char* serial) {
        return DisplayIdentity{{}, connector, {}, make, model, serial};
    };
    EXPECT_EQ(DisplayNumber::of(reported("DP-1", "Dell Inc.", "U2720Q", "7XKN123")),
              DisplayNumber::of(reported("HDMI-2", "Dell Inc.", "U2720Q", "7XKN123")))
        << "with a serial, the display keeps its number on another connector";
    EXPECT_NE(DisplayNumber::of(reported("DP-1", "Dell Inc.", "U2720Q", "7XKN123")),
              DisplayNumber::of(reported("DP-1", "Dell Inc.", "U2720Q", "7XKN124")));
    EXPECT_NE(DisplayNumber::of(reported("DP-1", "AB", "C", "1")), DisplayNumber::of(reported("DP-1", "A", "BC", "1")))
        << "make and model are kept apart";
    // Without a serial two displays of one model differ by connector, and a connector keeps the
    // number X11 gives the RandR output of that name (a saved screen survives a change of session).
    EXPECT_NE(DisplayNumber::of(reported("DP-1", "Dell Inc.", "U2720Q", "")),
              DisplayNumber::of(reported("DP-2", "Dell Inc.", "U2720Q", "")));
    EXPECT_EQ(DisplayNumber::of(reported("HDMI-1", "Dell Inc.", "U2720Q", "")), DisplayNumber::of({{}, "HDMI-1", "HDMI-1"}));
    // An EDID with a serial still goes first.
    const QByteArray dell = edid("DEL", 0xa0b1, 12345);
    EXPECT_EQ(DisplayNumber::of({dell, "DP-1", {}, "Dell Inc.", "U2720Q", "7XKN123"}), DisplayNumber::of({dell, "DP-9", "x"}));
}

TEST(DisplayNumber, DisplaysThatWouldShareANumberAreToldApart) {
    // Identical EDIDs, serial included: twin converters or displays behind EDID emulators.
    const QByteArray same = edid("BMD", 0x0001, 16843009);
    const DisplayIdentity first{same, "HDMI-1", "HDMI-1"};
    const DisplayIdentity second{same, "HDMI-2", "HDMI-2"};
    const DisplayIdentity other{edid("DEL", 0xa0b1, 12345), "DP-1", "DP-1"};

    // The twin on the first output is passed last, so the checks below show that the output's
    // name, not the list position, decides which twin keeps the plain number. Results line up with
    // the input: numbers[2] belongs to first.
    const QList<quint32> numbers = DisplayNumber::numbers({second, other, first});
    ASSERT_EQ(numbers.size(), 3);
    EXPECT_NE(numbers[0], numbers[2]) << "each twin can be addressed";
    EXPECT_EQ(numbers[2], DisplayNumber::of(first)) << "the twin on the first output keeps the number it has alone";
    EXPECT_EQ(numbers[1], DisplayNumber::of(other)) << "a display without a twin keeps its own number";
    EXPECT_EQ(DisplayNumber::numbers({first, other, second}), QList<quint32>({numbers[2], numbers[1], numbers[0]}))
        << "whatever the order of the displays";
    // Alone, the second twin gets the plain number, the same one first has alone, because the
    // output plays no part once the EDID has a serial.
    EXPECT_EQ(DisplayNumber::numbers({second}), QList<quint32>({DisplayNumber::of(second)}));
    EXPECT_EQ(DisplayNumber::numbers({{}, {}}), QList<quint32>({0u, 0u})) << "no identity, no number";
}

TEST(DisplayNumber, NumbersDoNotChangeBetweenBuilds) {
    // Saved assignments hold these numbers: a change in how they are made would send every saved
    // screen to a fallback display.
    EXPECT_EQ(DisplayNumber::of({edid("DEL", 0xa0b1, 12345), "HDMI-1", "HDMI-1"}), 3150077073u);
    EXPECT_EQ(DisplayNumber::of({{}, "HDMI-1", "HDMI-1"}), 2733302010u);
    EXPECT_EQ(DisplayNumber::of({{}, {}, "Stage"}), 4187643745u);
    EXPECT_EQ(DisplayNumber::of({{}, "DP-1", {}, "Dell Inc.", "U2720Q", "7XKN123"}), 92913239u);
}

TEST(Placement, TargetOfASavedDisplay) {
    const QStringList one = {"10"};
    const QStringList two = {"10", "20"};
    const QStringList three = {"10", "20", "30"};
    struct Case {
        const char* what;
        // nullopt means never assigned, which differs from an assignment that holds an empty
        // string.
        std::optional<QString> saved;
        QStringList ids;
        // The index in ids of the dashboard's display, or -1 when there is none. The fallback is
        // the first index other than this one: with three displays, reference 0 gives 1, while 1
        // or 2 gives 0.
        int reference;
        // An index into ids, or -1 when the screen gets no display of its own.
        int expected;
    } cases[] = {
        {"one display, unassigned: a window", std::nullopt, one, 0, -1},
        {"two displays, dashboard on the first: the second", std::nullopt, two, 0, 1},
        {"two displays, dashboard on the second: the first", std::nullopt, two, 1, 0},
        {"three displays, dashboard on the first", std::nullopt, three, 0, 1},
        {"three displays, dashboard in the middle", std::nullopt, three, 1, 0},
        {"no reference display: the first", std::nullopt, two, -1, 0},
        {"assigned display", QString("30"), three, 0, 2},
        {"assigned to the dashboard's own display", QString("10"), three, 0, 0},
        {"assigned display unplugged: fallback", QString("40"), three, 2, 0},
        {"assigned display unplugged, only the dashboard's left", QString("20"), one, 0, -1},
        {"window, whatever the displays", QString("window"), three, 0, -1},
        {"SDI device", QString("dl:DeckLink Duo (1)"), three, 0, -1},
        {"no displays", std::nullopt, {}, -1, -1},
        {"a display without a number matches an empty assignment", QString(""), QStringList{"10", ""}, 0, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Placement::targetIndex(c.saved, c.ids, c.reference), c.expected) << c.what;
}
