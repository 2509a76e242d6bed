// Request parsing, routing, parameter clamps, the exact heads and the JSON writer.
#include "multiview/Json.h"
#include "multiview/MultiviewCapture.h"
#include "multiview/Protocol.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace qx::mv;

namespace {

// One request and the route it must give. The name becomes the last part of the test's name, so it
// must be unique in its table and hold only letters, digits and underscores.
struct RouteCase {
    const char* name;
    QByteArray request;
    Route expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RouteCase. Without it a failing case would be shown as a dump of the struct's raw bytes.
void PrintTo(const RouteCase& c, std::ostream* os) { *os << c.name; }

class RouteTable : public ::testing::TestWithParam<RouteCase> {};

TEST_P(RouteTable, GivesTheRoute) {
    // The port argument is left to its default here; HostTable below passes it. The casts to int
    // let a mismatch print as two numbers.
    EXPECT_EQ(int(route(GetParam().request).route), int(GetParam().expected)) << GetParam().request.constData();
}

// Close stands for requests that get no reply: those that are not UTF-8 and those with no line at
// all. The explicit lengths count the raw bytes: 22 for the request line with its CRLF plus 2 bad
// ones make 24. The path is decoded before it is matched, so %61 becomes "a" and "/st%61tus" is
// Status, but the match is exact in case and in the trailing slash. "GET /status" without a
// version is accepted, so the bare LF in the last row must not count as a line end, or that row
// would be Status too.
const RouteCase kRoutes[] = {
    {"status_with_headers", "GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\n\r\n", Route::Status},
    {"devices", "GET /devices HTTP/1.1\r\n\r\n", Route::Devices},
    {"no_version_piece", "GET /status", Route::Status},
    {"leading_empty_lines", "\r\n\r\n\r\nGET /status HTTP/1.1\r\n\r\n", Route::Status},
    {"extra_spaces", "GET    /status    HTTP/1.1\r\n", Route::Status},
    {"percent_encoded_path", "GET /st%61tus HTTP/1.1\r\n", Route::Status},
    {"query_on_status", "GET /status?x=1 HTTP/1.1\r\n", Route::Status},
    {"not_utf8", QByteArray("GET /status HTTP/1.1\r\n\xff\xfe", 24), Route::Close},
    {"truncated_utf8", QByteArray("GET /st\xc3", 8), Route::Close},
    {"only_crlf", "\r\n\r\n", Route::Close},
    {"empty", "", Route::Close},
    {"post", "POST /status HTTP/1.1\r\n\r\n", Route::BadRequest},
    {"lower_case_get", "get /status HTTP/1.1\r\n\r\n", Route::BadRequest},
    {"cut_after_GE", "GE", Route::BadRequest},
    {"method_only", "GET\r\n", Route::BadRequest},
    {"bad_percent_escape", "GET /status%zz HTTP/1.1\r\n", Route::BadRequest},
    {"trailing_slash", "GET /status/ HTTP/1.1\r\n", Route::NotFound},
    {"unknown_path", "GET /nothing HTTP/1.1\r\n", Route::NotFound},
    {"case_differs", "GET /STATUS HTTP/1.1\r\n", Route::NotFound},
    {"root", "GET / HTTP/1.1\r\n", Route::NotFound},
    {"stream", "GET /mv.mjpg?device=Card HTTP/1.1\r\n", Route::Stream},
    {"stream_no_query", "GET /mv.mjpg HTTP/1.1\r\n", Route::NoDevice},
    {"stream_empty_device", "GET /mv.mjpg?device= HTTP/1.1\r\n", Route::NoDevice},
    {"stream_device_without_equals", "GET /mv.mjpg?device HTTP/1.1\r\n", Route::NoDevice},
    {"stream_other_keys_only", "GET /mv.mjpg?w=640&h=360 HTTP/1.1\r\n", Route::NoDevice},
    {"lf_only_line_end", "GET /status\n", Route::BadRequest},
};

// The generator names each test after its row, as in Requests/RouteTable.GivesTheRoute/devices,
// instead of by its index. Rows can then be added or moved without renaming the others.
INSTANTIATE_TEST_SUITE_P(Requests, RouteTable, ::testing::ValuesIn(kRoutes),
                         [](const auto& info) { return std::string(info.param.name); });

// Requests addressed by name: only this computer's loopback names are answered.
struct HostCase {
    const char* name;
    QByteArray request;
    Route expected;
    // Last in the struct so that rows can leave it out; only the rows that play a server on 5555
    // set it.
    quint16 port = kPort; // the port the server listens on
};

void PrintTo(const HostCase& c, std::ostream* os) { *os << c.name; }

class HostTable : public ::testing::TestWithParam<HostCase> {};

TEST_P(HostTable, AnswersOnlyRequestsAddressedToTheLoopback) {
    const HostCase& c = GetParam();
    // The message is cut to 200 bytes because some rows fill a whole read with padding.
    EXPECT_EQ(int(route(c.request, c.port).route), int(c.expected)) << c.request.left(200).constData();
}

// The headers passed in must each end with their own CRLF. Accept and the blank line follow them,
// so a Host given here is always a finished line inside a finished head, unless fullRead then cuts
// it.
QByteArray statusWith(const QByteArray& headers) { return "GET /status HTTP/1.1\r\n" + headers + "Accept: */*\r\n\r\n"; }

// What the server's one read holds of a longer request.
QByteArray fullRead(const QByteArray& whole) { return whole.left(kMaxRequestBytes); }

// The rows fix the order of the checks: bad UTF-8 closes before the host is looked at, and a
// foreign host is refused before the method is judged. A full read with no end of headers in sight
// may have lost a Host, so it is refused unless a loopback Host was already seen. The 27 is the 16
// bytes of "GET /status?pad=" plus the 11 of " HTTP/1.1" and its CRLF, so that read ends exactly
// after the request line. It looks like request_line_only and differs just in being full. The
// 9000-byte pads test the cut only while kMaxRequestBytes is smaller.
const HostCase kHosts[] = {
    {"no_host", statusWith(""), Route::Status},
    {"ip_with_port", statusWith("Host: 127.0.0.1:7712\r\n"), Route::Status},
    {"ip", statusWith("Host: 127.0.0.1\r\n"), Route::Status},
    {"localhost", statusWith("Host: localhost\r\n"), Route::Status},
    {"localhost_upper_case_with_port", statusWith("Host: LOCALHOST:7712\r\n"), Route::Status},
    {"ipv6_with_port", statusWith("Host: [::1]:7712\r\n"), Route::Status},
    {"name_in_lower_case_no_space", statusWith("host:localhost\r\n"), Route::Status},
    {"name_in_capitals_tabs_round_value", statusWith("HOST:\t localhost:7712 \t\r\n"), Route::Status},
    {"two_loopback_hosts", statusWith("Host: localhost\r\nHost: 127.0.0.1:7712\r\n"), Route::Status},
    {"stream", "GET /mv.mjpg?device=Card HTTP/1.1\r\nHost: 127.0.0.1:7712\r\n\r\n", Route::Stream},
    {"other_port_server", statusWith("Host: localhost:5555\r\n"), Route::Status, 5555},
    {"similar_names_are_other_headers", statusWith("X-Host: evil.example\r\nHostname: evil.example\r\n"), Route::Status},
    {"host_in_body_after_blank_line", "GET /status HTTP/1.1\r\n\r\nHost: evil.example\r\n", Route::Status},
    {"request_line_only", "GET /status HTTP/1.1\r\n", Route::Status},
    {"headers_ended_in_a_full_read", fullRead("GET /status HTTP/1.1\r\n\r\n" + QByteArray(9000, 'b')), Route::Status},
    {"loopback_host_before_a_long_header", fullRead(statusWith("Host: localhost\r\nX-Pad: " + QByteArray(9000, 'p') + "\r\n")),
     Route::Status},

    {"rebound_name", statusWith("Host: rebind.attacker.example:7712\r\n"), Route::Forbidden},
    {"ip_prefix_of_a_name", statusWith("Host: 127.0.0.1.attacker.example\r\n"), Route::Forbidden},
    {"localhost_prefix_of_a_name", statusWith("Host: localhost.attacker.example\r\n"), Route::Forbidden},
    {"localhost_with_trailing_dot", statusWith("Host: localhost.\r\n"), Route::Forbidden},
    {"empty_value", statusWith("Host:\r\n"), Route::Forbidden},
    {"blank_value", statusWith("Host:  \r\n"), Route::Forbidden},
    {"second_host_foreign", statusWith("Host: 127.0.0.1:7712\r\nHost: rebind.attacker.example\r\n"), Route::Forbidden},
    {"first_host_foreign", statusWith("Host: rebind.attacker.example\r\nHost: 127.0.0.1:7712\r\n"), Route::Forbidden},
    {"other_port", statusWith("Host: localhost:7713\r\n"), Route::Forbidden},
    {"default_port_on_other_server", statusWith("Host: localhost:7712\r\n"), Route::Forbidden, 5555},
    {"empty_port", statusWith("Host: localhost:\r\n"), Route::Forbidden},
    {"userinfo", statusWith("Host: evil@localhost\r\n"), Route::Forbidden},
    {"space_before_colon", statusWith("Host : rebind.attacker.example\r\n"), Route::Forbidden},
    {"folded_host_value", statusWith("Host: localhost\r\n .attacker.example\r\n"), Route::Forbidden},
    {"host_cut_by_the_end_of_the_read", "GET /status HTTP/1.1\r\nHost: 127.0.0.1", Route::Forbidden},
    {"foreign_after_leading_empty_lines", "\r\n\r\nGET /status HTTP/1.1\r\nHost: evil.example\r\n\r\n", Route::Forbidden},
    {"foreign_stream", "GET /mv.mjpg?device=Card HTTP/1.1\r\nHost: evil.example\r\n\r\n", Route::Forbidden},
    {"foreign_post", "POST /status HTTP/1.1\r\nHost: evil.example\r\n\r\n", Route::Forbidden},
    // A browser sends Host right after the request line; a long target pushes it out of the read.
    {"long_target_pushes_host_out", fullRead("GET /status?pad=" + QByteArray(9000, 'a') + " HTTP/1.1\r\nHost: evil.example\r\n\r\n"),
     Route::Forbidden},
    {"read_full_at_the_end_of_the_request_line",
     fullRead("GET /status?pad=" + QByteArray(kMaxRequestBytes - 27, 'a') + " HTTP/1.1\r\nHost: evil.example\r\n\r\n"),
     Route::Forbidden},
    {"read_full_inside_an_earlier_header", fullRead(statusWith("X-Pad: " + QByteArray(9000, 'p') + "\r\nHost: evil.example\r\n")),
     Route::Forbidden},
    // Not UTF-8 stays closed without a word, whatever it was addressed to.
    {"foreign_not_utf8", QByteArray("GET /status HTTP/1.1\r\nHost: evil.example\r\n\xff\r\n\r\n"), Route::Close},
};

// "stream" occurs in both tables without a clash, since the suite name is part of the test's name.
INSTANTIATE_TEST_SUITE_P(Requests, HostTable, ::testing::ValuesIn(kHosts),
                         [](const auto& info) { return std::string(info.param.name); });

// The query goes into the request line as it is, so it must already be percent-encoded and must
// name a device, or the route is not Stream. The check inside is an EXPECT because ASSERT can only
// be used in a function returning void; after a failure the parameters are still returned and the
// caller's checks run on them.
StreamParams paramsOf(const QByteArray& query) {
    const Routed r = route("GET /mv.mjpg?" + query + " HTTP/1.1\r\n\r\n");
    EXPECT_EQ(int(r.route), int(Route::Stream)) << query.constData();
    return r.params;
}

// These four defaults are also what the Clamps table expects for each parameter its query does not
// name.
TEST(StreamQuery, DefaultsWhenOnlyTheDeviceIsGiven) {
    const StreamParams p = paramsOf("device=Card");
    EXPECT_EQ(p.device, "Card");
    EXPECT_EQ(p.w, 1280);
    EXPECT_EQ(p.h, 720);
    EXPECT_EQ(p.fps, 20.0);
    EXPECT_EQ(p.quality, 0.6);
}

// The query is split into pairs before it is decoded, so %26 gives an "&" inside the name instead
// of starting a new parameter. A plus stays a plus, unlike in form encoding, where it means a
// space.
TEST(StreamQuery, DecodesTheDeviceNameKeepsPlusAndTakesTheFirstOccurrence) {
    EXPECT_EQ(paramsOf("device=Pretend%20Multiview").device, "Pretend Multiview");
    EXPECT_EQ(paramsOf("device=A+B").device, "A+B");
    EXPECT_EQ(paramsOf("device=A%2BB").device, "A+B");
    EXPECT_EQ(paramsOf("device=First&device=Second").device, "First");
    EXPECT_EQ(paramsOf("w=640&device=Card&w=800").w, 640);
    // The literal is in two pieces because a hex escape takes every hex digit that follows:
    // "\xa9cran" would read the "c" as part of the number.
    EXPECT_EQ(paramsOf("device=%C3%A9cran").device, QString::fromUtf8("\xc3\xa9" "cran"));
    EXPECT_EQ(paramsOf("device=a%26b&w=640").device, "a&b");
}

// A query with one parameter and all four values expected from it, so a row also shows that the
// other three keep their defaults.
struct ClampCase {
    const char* query;
    qint32 w, h;
    double fps, q;
};

void PrintTo(const ClampCase& c, std::ostream* os) { *os << c.query; }

class Clamps : public ::testing::TestWithParam<ClampCase> {};

TEST_P(Clamps, ClampAsTheTableSays) {
    const ClampCase& c = GetParam();
    // Starts from a QByteArray because two plain C strings cannot be joined with a plus. The
    // device is there only to make the route Stream.
    const StreamParams p = paramsOf(QByteArray("device=D&") + c.query);
    EXPECT_EQ(p.w, c.w) << c.query;
    EXPECT_EQ(p.h, c.h) << c.query;
    // Exact comparison of doubles is intended: a value in range must come through unchanged, and
    // one out of range must become the limit itself.
    EXPECT_EQ(p.fps, c.fps) << c.query;
    EXPECT_EQ(p.quality, c.q) << c.query;
}

// Text that is no number gives the default; a number out of range gives the nearest limit. Widths
// are read as 32-bit integers: 2147483647 fits and is clamped to 1920, while 2147483648 does not
// fit and falls back to 1280. Doubles differ: 1e999 counts as infinity and gives 30, and NaN gives
// the lower limit. Hex floats are read, so 0x1p3 is 1 times 2 to the 3rd, 8. In "1%002" the
// decoded NUL must spoil the number, not end it after the 1. The rows are numbered, since their
// queries hold characters a test name may not.
INSTANTIATE_TEST_SUITE_P(
    Parameters, Clamps,
    ::testing::Values(ClampCase{"w=10", 320, 720, 20, 0.6}, ClampCase{"w=5000", 1920, 720, 20, 0.6},
                      ClampCase{"w=abc", 1280, 720, 20, 0.6}, ClampCase{"w=2147483648", 1280, 720, 20, 0.6},
                      ClampCase{"w=2147483647", 1920, 720, 20, 0.6}, ClampCase{"w=-2147483648", 320, 720, 20, 0.6},
                      ClampCase{"w=-2147483649", 1280, 720, 20, 0.6}, ClampCase{"w=+640", 640, 720, 20, 0.6},
                      ClampCase{"w=0000640", 640, 720, 20, 0.6}, ClampCase{"w=640.0", 1280, 720, 20, 0.6},
                      ClampCase{"w=%20640", 1280, 720, 20, 0.6}, ClampCase{"w=1e3", 1280, 720, 20, 0.6},
                      ClampCase{"w=+", 1280, 720, 20, 0.6}, ClampCase{"w=", 1280, 720, 20, 0.6},
                      ClampCase{"w=99999999999999999999", 1280, 720, 20, 0.6},
                      ClampCase{"h=abc", 1280, 720, 20, 0.6}, ClampCase{"h=100", 1280, 180, 20, 0.6},
                      ClampCase{"h=4000", 1280, 1080, 20, 0.6}, ClampCase{"h=-5", 1280, 180, 20, 0.6},
                      ClampCase{"fps=0", 1280, 720, 2, 0.6}, ClampCase{"fps=100", 1280, 720, 30, 0.6},
                      ClampCase{"fps=nan", 1280, 720, 2, 0.6}, ClampCase{"fps=NAN", 1280, 720, 2, 0.6},
                      ClampCase{"fps=inf", 1280, 720, 30, 0.6}, ClampCase{"fps=infinity", 1280, 720, 30, 0.6},
                      ClampCase{"fps=-inf", 1280, 720, 2, 0.6}, ClampCase{"fps=0x10", 1280, 720, 16, 0.6},
                      ClampCase{"fps=0x1p3", 1280, 720, 8, 0.6}, ClampCase{"fps=2.5e1", 1280, 720, 25, 0.6},
                      ClampCase{"fps=%2B12.5", 1280, 720, 12.5, 0.6}, ClampCase{"fps=%2012", 1280, 720, 20, 0.6},
                      ClampCase{"fps=12%20", 1280, 720, 20, 0.6}, ClampCase{"fps=12abc", 1280, 720, 20, 0.6},
                      ClampCase{"fps=1e999", 1280, 720, 30, 0.6}, ClampCase{"fps=12,5", 1280, 720, 20, 0.6},
                      ClampCase{"fps=", 1280, 720, 20, 0.6}, ClampCase{"fps=1%002", 1280, 720, 20, 0.6},
                      ClampCase{"q=1", 1280, 720, 20, 0.9}, ClampCase{"q=0", 1280, 720, 20, 0.3},
                      ClampCase{"q=0.75", 1280, 720, 20, 0.75}, ClampCase{"q=.5", 1280, 720, 20, 0.5},
                      ClampCase{"q=nan(123)", 1280, 720, 20, 0.3}, ClampCase{"q=x", 1280, 720, 20, 0.6}));

TEST(Heads, JsonReplyIsExactToTheByte) {
    // The reason phrase is "OK" for a 404 as well; clients have to go by the number.
    EXPECT_EQ(jsonReply(404, "{}"), QByteArray("HTTP/1.1 404 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
                                               "Cache-Control: no-store\r\nConnection: close\r\n\r\n{}"));
    // 14 characters but 15 bytes. Content-Length must count bytes: with 14 a client would stop
    // before the closing brace.
    const QByteArray body = QString::fromUtf8("{\"device\":\"\xc3\xa9\"}").toUtf8(); // 2-byte character
    EXPECT_EQ(jsonReply(200, body),
              "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 15\r\n"
              "Cache-Control: no-store\r\nConnection: close\r\n\r\n" + body);
}

TEST(Heads, StreamHeaderAndPartHeadAreExact) {
    // No Content-Length here, as the stream has no set end. The boundary must be the same word
    // that partHead writes after its two dashes.
    EXPECT_EQ(streamHeader(), QByteArray("HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=qxframe\r\n"
                                         "Cache-Control: no-store\r\nConnection: close\r\n\r\n"));
    // The length covers the JPEG alone. The CRLF of partTail comes after it and is not counted.
    EXPECT_EQ(partHead(123456), QByteArray("--qxframe\r\nContent-Type: image/jpeg\r\nContent-Length: 123456\r\n\r\n"));
    EXPECT_EQ(partTail(), QByteArray("\r\n"));
}

TEST(Json, UnsignedCountersStayExactAbove2To53) {
    QVariantMap m;
    // 2^53 + 1 is the first whole number a double cannot hold; written through one it would end in
    // 992 instead of 993.
    m.insert("framesIn", QVariant::fromValue<quint64>((quint64(1) << 53) + 1));
    m.insert("framesOut", QVariant::fromValue<quint64>(std::numeric_limits<quint64>::max()));
    m.insert("viewers", 3);
    m.insert("on", true);
    bool ok = false;
    // The keys come out in sorted order, because QVariantMap keeps them so; "on" precedes
    // "viewers" although it was inserted later.
    EXPECT_EQ(toCompactJson(m, &ok),
              QByteArray("{\"framesIn\":9007199254740993,\"framesOut\":18446744073709551615,\"on\":true,\"viewers\":3}"));
    EXPECT_TRUE(ok);
}

TEST(Json, EscapesStringsAndNestsCompactly) {
    QVariantMap rec{{"name", QString::fromUtf8("Quote\" back\\ \x01 \xc3\xa9")}, {"index", qint64(99)}};
    // A null QString must be written as an empty string, not as null.
    QVariantMap m{{"devices", QVariantList{rec}}, {"driver", QString()}};
    bool ok = false;
    const QByteArray text = toCompactJson(m, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(text, QByteArray("{\"devices\":[{\"index\":99,\"name\":\"Quote\\\" back\\\\ \\u0001 \xc3\xa9\"}],\"driver\":\"\"}"));
    // The name itself holds spaces, so a space alone proves nothing; the ": " of indented JSON is
    // what must not appear.
    EXPECT_FALSE(text.contains(' ') && text.contains(": "));
}

TEST(Json, ValuesItCannotWriteFail) {
    // Set to true beforehand, so that the check passes only if the writer itself clears it.
    bool ok = true;
    EXPECT_TRUE(toCompactJson(QVariantMap{{"x", QVariant(QByteArray("raw"))}}, &ok).isEmpty());
    EXPECT_FALSE(ok);
    ok = true;
    // JSON has no way to write NaN, so the whole conversion must report failure.
    toCompactJson(QVariantMap{{"x", std::nan("")}}, &ok);
    EXPECT_FALSE(ok);
}

TEST(SettingsKey, WritesShortestDecimalsWithAPoint) {
    using qx::MultiviewCapture;
    EXPECT_EQ(MultiviewCapture::settingsKey("Card", 1280, 720, 20, 0.6), "Card|1280|720|20.0|0.6");
    // The device name goes in unescaped, so a "|" of its own gives this key six pieces instead of
    // five.
    EXPECT_EQ(MultiviewCapture::settingsKey("A|B", 320, 180, 29.97, 0.3), "A|B|320|180|29.97|0.3");
    // The sum is not the double nearest to 0.3, and 17 digits are the fewest that read back as the
    // same value. For 0.6 above, one digit is enough.
    EXPECT_EQ(MultiviewCapture::shortestDecimal(0.1 + 0.2), "0.30000000000000004");
    EXPECT_EQ(MultiviewCapture::shortestDecimal(2.0), "2.0");
}

} // namespace
