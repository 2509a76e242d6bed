// The loopback server against real sockets and real clients (curl, raw sockets).
#include "MvTestSupport.h"
#include "TestEnv.h"

#include "multiview/MultiviewCapture.h"
#include "multiview/MultiviewServer.h"
#include "multiview/Protocol.h"
#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <fcntl.h>
#include <sys/resource.h>

#include <atomic>
#include <thread>

#if defined(__SANITIZE_THREAD__)
#define QX_TSAN_BUILD 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QX_TSAN_BUILD 1
#endif
#endif

#if defined(__SANITIZE_ADDRESS__)
#define QX_ASAN_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QX_ASAN_BUILD 1
#endif
#endif

using namespace std::chrono_literals;
using qx::MultiviewCapture;
using qx::MultiviewServer;
using qx::mvtest::Client;
using qx::mvtest::FakeCards;
using qx::test::spin;
using qx::test::waitUntil;

namespace {

struct Rig {
    FakeCards& cards = qx::mvtest::newFakeCards();
    MultiviewCapture& cap;
    MultiviewServer& server;
    explicit Rig(MultiviewCapture::Timings t = {})
        : cap(MultiviewCapture::create(cards, t)), server(MultiviewServer::create(cap, qx::mvtest::freePort())) {
        server.start();
        EXPECT_TRUE(server.isListening());
    }
    QString url(const QString& path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(server.port()).arg(path); }
    int viewers() const { return cap.status().value("viewers").toInt(); }
};

struct Curl {
    int exitCode = -1;
    QByteArray out;
};

// Runs curl, keeping the event loop turning while it runs.
Curl curl(const QStringList& args, std::chrono::milliseconds timeout = 10s) {
    QProcess p;
    p.start("curl", QStringList{"-s", "-i", "--max-time", "8"} + args);
    Curl r;
    if (!p.waitForStarted())
        return r;
    waitUntil([&] { return p.state() == QProcess::NotRunning; }, timeout);
    r.exitCode = p.exitCode();
    r.out = p.readAllStandardOutput();
    return r;
}

QByteArray bodyOf(const QByteArray& response) {
    const qsizetype i = response.indexOf("\r\n\r\n");
    return i < 0 ? QByteArray() : response.mid(i + 4);
}

QByteArray exactReply(int status, const QByteArray& body) { return qx::mv::jsonReply(status, body); }

TEST(Server, CurlGetsEveryRouteAndError) {
    Rig rig;
    struct Case {
        QStringList args;
        QString path;
        int status;
        QByteArray body; // empty: checked separately
    };
    const Case cases[] = {
        {{}, "/nothing", 404, "{}"},
        {{}, "/status/", 404, "{}"},
        {{}, "/", 404, "{}"},
        {{}, "/mv.mjpg", 400, "{\"error\":\"device\"}"},
        {{}, "/mv.mjpg?device=", 400, "{\"error\":\"device\"}"},
        {{}, "/mv.mjpg?device", 400, "{\"error\":\"device\"}"},
        {{}, "/mv.mjpg?w=640", 400, "{\"error\":\"device\"}"},
        {{"-X", "POST"}, "/status", 400, "{}"},
        {{"-X", "DELETE"}, "/devices", 400, "{}"},
        {{"--http1.0"}, "/nothing", 404, "{}"},
    };
    for (const Case& c : cases) {
        const Curl r = curl(c.args + QStringList{rig.url(c.path)});
        ASSERT_EQ(r.exitCode, 0) << c.path.toStdString();
        EXPECT_EQ(r.out, exactReply(c.status, c.body)) << c.path.toStdString() << "\n" << r.out.constData();
    }

    const Curl status = curl({rig.url("/status")});
    ASSERT_EQ(status.exitCode, 0);
    const QByteArray body = bodyOf(status.out);
    EXPECT_EQ(status.out, exactReply(200, body));
    const QJsonObject o = QJsonDocument::fromJson(body).object();
    EXPECT_EQ(o.value("device").toString(), "");
    EXPECT_EQ(o.value("viewers").toInt(-1), 0);
    EXPECT_EQ(o.value("on").toBool(true), false);
    EXPECT_EQ(o.value("signal").toBool(true), false);
    EXPECT_FALSE(body.contains(' ')) << "compact JSON";
}

TEST(Server, DevicesListsTheCardsTheTestSourceAndTheDriver) {
    Rig rig;
    rig.cards.setDevices({{QStringLiteral("DeckLink 8K Pro (1)"), QStringLiteral("DeckLink 8K Pro"), 0}});
    rig.cards.setDriver(QStringLiteral("12.9"));
    qx::UserDefaults::setValue("qxMVPretend", true);
    Curl r = curl({rig.url("/devices")});
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, exactReply(200, bodyOf(r.out)));
    QJsonObject o = QJsonDocument::fromJson(bodyOf(r.out)).object();
    EXPECT_EQ(o.value("driver").toString(), "12.9");
    const QJsonArray list = o.value("devices").toArray();
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].toObject().value("name").toString(), "DeckLink 8K Pro (1)");
    EXPECT_EQ(list[1].toObject().value("name").toString(), "Pretend Multiview");
    EXPECT_EQ(list[1].toObject().value("index").toInt(), 99);

    rig.cards.setDriver(std::nullopt);
    qx::UserDefaults::setValue("qxMVPretend", false);
    r = curl({rig.url("/devices")});
    o = QJsonDocument::fromJson(bodyOf(r.out)).object();
    EXPECT_EQ(o.value("driver"), QJsonValue(""));
    EXPECT_EQ(o.value("devices").toArray().size(), 1);
}

TEST(Server, StatusCountersAbove2To53ReachTheClientExactly) {
    Rig rig;
    rig.cards.setAutoFrames(false);
    rig.cap.join("Card", 1280, 720, 20, 0.6);
    rig.cards.current()->in = (quint64(1) << 53) + 1;
    const Curl r = curl({rig.url("/status")});
    EXPECT_TRUE(bodyOf(r.out).contains("\"framesIn\":9007199254740993")) << r.out.constData();
}

struct RawCase {
    const char* name;
    QByteArray request;
    QByteArray expected; // the whole reply; empty: closed without a reply
};

void PrintTo(const RawCase& c, std::ostream* os) { *os << c.name; }

class RawRequests : public ::testing::TestWithParam<RawCase> {};

TEST_P(RawRequests, GetTheirExactReplyAndAClose) {
    static Rig* rig = new Rig; // one server for the table, alive for the process
    Client c(rig->server.port());
    ASSERT_TRUE(c.connected());
    ASSERT_TRUE(c.send(GetParam().request));
    EXPECT_EQ(c.readAll(5s), GetParam().expected);
    EXPECT_TRUE(c.waitClosed(1s)) << "the server closes after its one reply";
}

const QByteArray kStatusBody = "{\"device\":\"\",\"on\":false,\"signal\":false,\"viewers\":0}";

INSTANTIATE_TEST_SUITE_P(
    Table, RawRequests,
    ::testing::Values(
        RawCase{"status", "GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: t\r\n\r\n", exactReply(200, kStatusBody)},
        RawCase{"leading_empty_lines", "\r\n\r\nGET /status HTTP/1.1\r\n\r\n", exactReply(200, kStatusBody)},
        RawCase{"not_utf8", QByteArray("GET /status HTTP/1.1\r\n\xc0\xaf\r\n\r\n"), QByteArray()},
        RawCase{"no_line", "\r\n\r\n\r\n", QByteArray()},
        RawCase{"post", "POST /status HTTP/1.1\r\nContent-Length: 0\r\n\r\n", exactReply(400, "{}")},
        RawCase{"lower_case_get", "get /status HTTP/1.1\r\n\r\n", exactReply(400, "{}")},
        RawCase{"cut_after_GE", "GE", exactReply(400, "{}")},
        RawCase{"bad_target", "GET /a%zz HTTP/1.1\r\n\r\n", exactReply(400, "{}")},
        RawCase{"trailing_slash", "GET /status/ HTTP/1.1\r\n\r\n", exactReply(404, "{}")},
        RawCase{"no_device", "GET /mv.mjpg?w=640 HTTP/1.1\r\n\r\n", exactReply(400, "{\"error\":\"device\"}")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Server, OnlyOneReadIsMade) {
    Rig rig;
    Client c(rig.server.port());
    ASSERT_TRUE(c.send("GE"));
    spin(200ms);
    c.send("T /status HTTP/1.1\r\n\r\n"); // too late: "GE" was the whole request
    EXPECT_EQ(c.readAll(3s), exactReply(400, "{}"));
}

TEST(Server, ABigRequestStillGetsItsReplyBeforeTheClose) {
    Rig rig;
    Client c(rig.server.port());
    // More than one read's worth: the bytes after the first 8192 are never read, yet the reply
    // must reach the client intact (no reset that destroys it).
    QByteArray req = "GET /nothing HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: " + QByteArray(60000, 'p') + "\r\n\r\n";
    ASSERT_TRUE(c.send(req));
    EXPECT_EQ(c.readAll(5s), exactReply(404, "{}"));
}

QByteArray streamRequest(const QByteArray& query) { return "GET /mv.mjpg?" + query + " HTTP/1.1\r\nHost: localhost\r\n\r\n"; }

// Reads parts until n are complete or the time is up.
std::vector<QByteArray> readParts(Client& c, size_t n, std::chrono::milliseconds timeout, bool* badHead) {
    const qsizetype headerSize = qx::mv::streamHeader().size();
    QElapsedTimer t;
    t.start();
    std::vector<QByteArray> parts;
    *badHead = false;
    while (t.elapsed() < timeout.count()) {
        c.readAtLeast(c.buffer().size() + 1, 20ms);
        if (c.buffer().size() < headerSize)
            continue;
        qsizetype used = 0;
        parts = qx::mvtest::splitParts(c.buffer().mid(headerSize), &used, badHead);
        if (*badHead || parts.size() >= n)
            break;
    }
    return parts;
}

// Every route by the names a request may be addressed to. A page of another site whose name
// points at 127.0.0.1 reaches the server with its own name in Host; it must get nothing of this
// computer's: 403 "{}" and no stream.
struct HostCase {
    const char* name;
    QByteArray headers; // "PORT" stands for the server's port
    bool served;
};

void PrintTo(const HostCase& c, std::ostream* os) { *os << c.name; }

class HostHeaders : public ::testing::TestWithParam<HostCase> {};

TEST_P(HostHeaders, ServeTheLoopbackAndRefuseEveryOtherName) {
    static Rig* rig = new Rig; // one server for the table, alive for the process
    const QByteArray port = QByteArray::number(rig->server.port());
    const QByteArray headers = QByteArray(GetParam().headers).replace("PORT", port);
    const bool served = GetParam().served;
    ASSERT_TRUE(waitUntil([&] { return rig->viewers() == 0; }, 5s)) << "the last case's viewer has left";
    const size_t opensBefore = rig->cards.opens().size();
    for (const char* path : {"/status", "/devices", "/mv.mjpg?device=Card&w=640"}) {
        SCOPED_TRACE(path);
        Client c(rig->server.port());
        ASSERT_TRUE(c.send(QByteArray("GET ") + path + " HTTP/1.1\r\n" + headers + "User-Agent: t\r\n\r\n"));
        if (!served) {
            EXPECT_EQ(c.readAll(5s), exactReply(403, "{}"));
            EXPECT_TRUE(c.waitClosed(1s));
            continue;
        }
        if (QByteArray(path).startsWith("/mv.mjpg")) {
            bool bad = false;
            EXPECT_EQ(readParts(c, 1, 5s, &bad).size(), 1u) << c.buffer().left(200).constData();
            EXPECT_TRUE(c.buffer().startsWith(qx::mv::streamHeader()));
            EXPECT_FALSE(bad);
            EXPECT_EQ(rig->viewers(), 1);
            continue;
        }
        const QByteArray reply = c.readAll(5s);
        EXPECT_EQ(reply, exactReply(200, bodyOf(reply)));
        const QJsonObject o = QJsonDocument::fromJson(bodyOf(reply)).object();
        EXPECT_TRUE(o.contains(QByteArray(path) == "/status" ? "viewers" : "devices")) << reply.constData();
    }
    if (!served) {
        EXPECT_EQ(rig->cards.opens().size(), opensBefore) << "a refused stream never opens the card";
        EXPECT_EQ(rig->viewers(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostHeaders,
    ::testing::Values(HostCase{"no_host", "", true}, HostCase{"ip_with_port", "Host: 127.0.0.1:PORT\r\n", true},
                      HostCase{"localhost", "Host: localhost\r\n", true},
                      HostCase{"localhost_in_capitals_with_port", "Host: LOCALHOST:PORT\r\n", true},
                      HostCase{"ipv6_with_port", "Host: [::1]:PORT\r\n", true},
                      HostCase{"rebound_name", "Host: rebind.attacker.example:PORT\r\n", false},
                      HostCase{"ip_prefix_of_a_name", "Host: 127.0.0.1.attacker.example\r\n", false},
                      HostCase{"localhost_prefix_of_a_name", "Host: localhost.attacker.example\r\n", false},
                      HostCase{"empty_value", "Host:\r\n", false},
                      HostCase{"one_of_two_foreign", "Host: 127.0.0.1:PORT\r\nhost: rebind.attacker.example:PORT\r\n", false},
                      // A Host header beyond the one read (here behind a long header) cannot be checked.
                      HostCase{"host_beyond_the_read", "X-Pad: " + QByteArray(9000, 'p') + "\r\nHost: localhost\r\n", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Server, StreamSendsTheExactHeaderThenEachNewFrameOnce) {
    Rig rig;
    rig.cards.setAutoFrames(false);
    Client c(rig.server.port());
    ASSERT_TRUE(c.send(streamRequest("device=Card&w=640&h=360&fps=25&q=0.5")));
    const QByteArray header = qx::mv::streamHeader();
    EXPECT_EQ(c.readAtLeast(header.size(), 3s), header);
    ASSERT_TRUE(waitUntil([&] { return rig.cards.current() != nullptr; }, 2s));
    const auto open = rig.cards.opens().at(0);
    EXPECT_EQ(open.name, "Card");
    EXPECT_EQ(open.w, 640);
    EXPECT_EQ(open.h, 360);
    EXPECT_EQ(open.fps, 25.0);
    EXPECT_EQ(open.quality, 0.5);

    spin(300ms);
    EXPECT_EQ(c.readAtLeast(header.size() + 1, 200ms), header) << "no frame yet: only the header";

    rig.cards.current()->push(QByteArray("first"));
    bool bad = false;
    auto parts = readParts(c, 1, 3s, &bad);
    ASSERT_FALSE(bad);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0], "first");
    EXPECT_EQ(c.buffer(), header + qx::mv::partHead(5) + "first\r\n");

    spin(300ms); // twenty polls: the same frame is not sent again
    rig.cards.current()->push(QByteArray("second"));
    rig.cards.current()->push(QByteArray("third")); // may replace "second" before a poll
    parts = readParts(c, 3, 1s, &bad);
    ASSERT_FALSE(bad);
    ASSERT_GE(parts.size(), 2u);
    EXPECT_EQ(parts.back(), "third");
    EXPECT_LE(parts.size(), 3u);
    EXPECT_EQ(rig.viewers(), 1);
}

TEST(Server, ViewersShareOneCaptureAndOtherSettingsRestartItForBoth) {
    Rig rig;
    rig.cards.setAutoFrames(false);
    Client a(rig.server.port()), b(rig.server.port());
    ASSERT_TRUE(a.send(streamRequest("device=Card&w=640&h=360")));
    ASSERT_TRUE(waitUntil([&] { return rig.cards.current() != nullptr; }, 2s));
    rig.cards.current()->push(QByteArray("before b"));
    bool bad = false;
    ASSERT_EQ(readParts(a, 1, 3s, &bad).size(), 1u);

    // A viewer joining a running capture gets its newest frame at once.
    ASSERT_TRUE(b.send(streamRequest("device=Card&w=640&h=360")));
    auto parts = readParts(b, 1, 3s, &bad);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0], "before b");
    EXPECT_EQ(rig.cards.opens().size(), 1u);
    EXPECT_EQ(rig.viewers(), 2);

    Client c(rig.server.port());
    ASSERT_TRUE(c.send(streamRequest("device=Card&w=1280&h=720")));
    ASSERT_TRUE(waitUntil([&] { return rig.cards.opens().size() == 2; }, 3s));
    EXPECT_EQ(rig.cards.opens()[1].w, 1280);
    ASSERT_TRUE(waitUntil([&] { return rig.cards.current() != nullptr; }, 2s));
    rig.cards.current()->push(QByteArray("after c"));
    for (Client* v : {&a, &b, &c}) {
        const auto got = readParts(*v, v == &c ? 1 : 2, 3s, &bad);
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.back(), "after c");
    }
    EXPECT_EQ(rig.viewers(), 3);
}

TEST(Server, AViewerThatGoesMidPartLeavesTheCaptureExactlyOnce) {
    for (const bool reset : {false, true}) {
        Rig rig;
        rig.cards.setFrameBytes(4 << 20); // parts far larger than the socket buffers
        Client stay(rig.server.port()), go(rig.server.port());
        ASSERT_TRUE(stay.send(streamRequest("device=Card&fps=30")));
        ASSERT_TRUE(go.send(streamRequest("device=Card&fps=30")));
        ASSERT_TRUE(waitUntil([&] { return rig.viewers() == 2; }, 3s));
        go.readAtLeast(qx::mv::streamHeader().size() + 200000, 3s); // into the first part
        ASSERT_GT(go.buffer().size(), qx::mv::streamHeader().size() + 100);
        if (reset)
            go.resetNow();
        else
            go.closeNow();
        EXPECT_TRUE(waitUntil([&] { return rig.viewers() == 1; }, 3s)) << (reset ? "reset" : "close");
        spin(500ms);
        EXPECT_EQ(rig.viewers(), 1) << "left once, not twice (" << (reset ? "reset" : "close") << ")";
        EXPECT_EQ(rig.server.connectionCount(), 1);
        // The other viewer keeps streaming.
        stay.buffer().clear();
        EXPECT_GT(stay.readAtLeast(8 << 20, 5s).size(), 4 << 20);
    }
}

TEST(Server, AViewerThatClosesBeforeAnyFrameLeaves) {
    Rig rig;
    rig.cards.setAvailable(false); // the device never opens: no frame will ever be sent
    {
        Client c(rig.server.port());
        ASSERT_TRUE(c.send(streamRequest("device=Missing")));
        ASSERT_TRUE(waitUntil([&] { return rig.viewers() == 1; }, 3s));
        EXPECT_EQ(rig.cap.status().value("error").toString(), "Couldn't open Missing.");
    }
    EXPECT_TRUE(waitUntil([&] { return rig.viewers() == 0; }, 3s));
}

long maxRssKb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

TEST(Server, AViewerThatStopsReadingCostsOneFrameAndOthersKeepTheirRate) {
    Rig rig;
    rig.cards.setFrameBytes(1 << 20); // 1 MB frames at 30 per second
    Client stalled(rig.server.port());
    ASSERT_TRUE(stalled.send(streamRequest("device=Card&fps=30")));
    Client reader(rig.server.port());
    ASSERT_TRUE(reader.send(streamRequest("device=Card&fps=30")));
    ASSERT_TRUE(waitUntil([&] { return rig.cap.frame().seq > 10; }, 3s));

    const long rssBefore = maxRssKb();
    const quint64 seqBefore = rig.cap.frame().seq;
    QElapsedTimer t;
    t.start();
    size_t got = 0;
    reader.buffer().clear();
    const qsizetype header = qx::mv::streamHeader().size();
    bool skippedHeader = false;
    while (t.elapsed() < 4000) {
        reader.readAtLeast(reader.buffer().size() + 1, 20ms);
        if (!skippedHeader && reader.buffer().size() >= header) {
            reader.buffer().remove(0, header); // the header was read before the clear only in part
            skippedHeader = true;
        }
        // Parts are counted and dropped as they complete, so the reader's own memory stays small.
        const qsizetype start = reader.buffer().indexOf("--qxframe\r\n");
        if (start < 0)
            continue;
        qsizetype used = 0;
        bool bad = false;
        got += qx::mvtest::splitParts(reader.buffer().mid(start), &used, &bad).size();
        ASSERT_FALSE(bad);
        reader.buffer().remove(0, start + used);
    }
    const quint64 made = rig.cap.frame().seq - seqBefore;
    // A server that waited for the stalled viewer would stop after its socket buffers filled, a
    // handful of frames; half the frames leaves room for a loaded machine.
    EXPECT_GE(double(got), 0.5 * double(made)) << "got " << got << " of " << made;
    // 120 frames of 1 MB were made while one viewer read nothing: what waits for it is at most the
    // one part in flight (and the reader's part).
    EXPECT_LE(rig.server.pendingBytes(), 2 * ((1 << 20) + 200));
#ifndef QX_ASAN_BUILD
    // Queueing the frames would cost >100 MB. (Not under the address sanitizer, whose quarantine
    // of freed memory grows the resident size by itself.)
    EXPECT_LT(maxRssKb() - rssBefore, 40 * 1024) << "kB";
#else
    (void)rssBefore;
#endif
    EXPECT_EQ(rig.viewers(), 2) << "the stalled viewer is still a viewer";
}

TEST(Server, TenThousandConnectCloseCyclesLeakNoDescriptor) {
#if defined(QX_TSAN_BUILD)
    // In about one run of two, GCC 12's runtime reported the server queue's read of a caller's
    // stack (inside an earlier SerialQueue::sync) racing that caller's next sync, without being
    // able to show the earlier access; never in 18 runs of 200 or 2,000 cycles, and clang 14's
    // runtime cannot run the child processes the other tests start. Not explained yet, so not
    // suppressed: the leak this test guards runs in the other passes, and every other server test
    // (the same queues and syncs, fewer round trips) runs here.
    GTEST_SKIP() << "an unexplained report of GCC 12's ThreadSanitizer after thousands of round trips";
#endif
    Rig rig;
    // One round first, so that what the process opens once and keeps (settings, the card's
    // first open) is not counted as a leak.
    for (const QByteArray& req : {QByteArray("GET /status HTTP/1.1\r\n\r\n"), streamRequest("device=Card")}) {
        Client c(rig.server.port());
        c.send(req);
        c.readAtLeast(1, 2s);
    }
    ASSERT_TRUE(waitUntil([&] { return rig.server.connectionCount() == 0 && rig.viewers() == 0; }, 5s));
    const int before = qx::mvtest::openFdCount();
    const int cycles = qEnvironmentVariableIsSet("QX_CYCLES") ? qEnvironmentVariableIntValue("QX_CYCLES") : 10000;
    for (int i = 0; i < cycles; ++i) {
        Client c(rig.server.port());
        ASSERT_TRUE(c.connected()) << i;
        if (i % 3 == 1)
            c.send("GET /status HTTP/1.1\r\n\r\n"); // closed before the reply is read
        else if (i % 3 == 2)
            c.send(streamRequest("device=Card")); // a stream closed at once
        c.closeNow();
    }
    // Connections still waiting in the listen queue are accepted and closed in their turn.
    EXPECT_TRUE(waitUntil([&] { return rig.server.connectionCount() == 0 && qx::mvtest::openFdCount() <= before; }, 20s))
        << rig.server.connectionCount() << " connections, " << qx::mvtest::openFdCount() << " descriptors, " << before
        << " before";
    EXPECT_TRUE(waitUntil([&] { return rig.viewers() == 0; }, 5s));
    Client c(rig.server.port());
    c.send("GET /status HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(c.readAll(5s).startsWith("HTTP/1.1 200 OK\r\n"));
}

// Parts that complete on a stream within the time, counted and dropped as they come (the header
// must have been read already).
int partsWithin(Client& c, std::chrono::milliseconds time) {
    QElapsedTimer t;
    t.start();
    int got = 0;
    while (t.elapsed() < time.count()) {
        c.readAtLeast(c.buffer().size() + 1, 20ms);
        const qsizetype start = c.buffer().indexOf("--qxframe\r\n");
        if (start < 0)
            continue;
        qsizetype used = 0;
        bool bad = false;
        got += int(qx::mvtest::splitParts(c.buffer().mid(start), &used, &bad).size());
        if (bad)
            return -1;
        c.buffer().remove(0, start + used);
    }
    return got;
}

// This process's soft descriptor limit, set for one test and put back after it.
class SoftFdLimit {
public:
    // The limit below which exactly `spare` descriptors are still free.
    static rlim_t leaving(int spare) {
        int free = 0;
        for (int fd = 0;; ++fd) {
            if (::fcntl(fd, F_GETFD) == -1 && ++free == spare)
                return rlim_t(fd) + 1;
        }
    }
    explicit SoftFdLimit(rlim_t soft) {
        ::getrlimit(RLIMIT_NOFILE, &m_saved);
        rlimit low = m_saved;
        low.rlim_cur = soft;
        m_set = ::setrlimit(RLIMIT_NOFILE, &low) == 0;
    }
    ~SoftFdLimit() { ::setrlimit(RLIMIT_NOFILE, &m_saved); }
    bool isSet() const { return m_set; }

private:
    rlimit m_saved{};
    bool m_set = false;
};

// A client process of its own (its descriptors are not this process's): holds idle connections,
// lets them go, and probes the server with a fresh "/status" request, on commands from stdin.
class IdleClients {
public:
    explicit IdleClients(quint16 port) {
        m_p.start("python3", {"-c", QStringLiteral(R"(
import socket, sys, time
port = %1
held = []
print("ready", flush=True)
for line in sys.stdin:
    cmd = line.split()
    if cmd[0] == "hold":
        try:
            for _ in range(int(cmd[1])):
                held.append(socket.create_connection(("127.0.0.1", port)))
            print("held", len(held), flush=True)
        except OSError as e:
            print("held", len(held), "then", e.strerror, flush=True)
    elif cmd[0] == "release":
        for s in held:
            s.close()
        held = []
        print("released", flush=True)
    elif cmd[0] == "probe":
        start = time.monotonic()
        deadline = start + float(cmd[1])
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=float(cmd[1]))
            s.sendall(b"GET /status HTTP/1.1\r\n\r\n")
            data = b""
            while b"\r\n" not in data:
                s.settimeout(max(0.001, deadline - time.monotonic()))
                chunk = s.recv(4096)
                if not chunk:
                    break
                data += chunk
            s.close()
            print("probe", data.split(b"\r\n")[0].decode() or "closed", "|", int((time.monotonic() - start) * 1000), flush=True)
        except ConnectionRefusedError:
            print("probe refused", flush=True)
        except OSError:
            print("probe timeout", flush=True)
)")
                                         .arg(port)});
        m_ready = m_p.waitForStarted(5000) && ask(QByteArray()) == "ready";
    }
    ~IdleClients() {
        m_p.closeWriteChannel();
        if (!m_p.waitForFinished(3000))
            m_p.kill();
        m_p.waitForFinished(3000);
    }
    bool ready() const { return m_ready; }
    // Sends a command (none: only reads) and returns the answer line.
    std::string ask(const QByteArray& command, int timeoutMs = 10000) {
        if (!command.isEmpty())
            m_p.write(command + "\n");
        QElapsedTimer t;
        t.start();
        while (!m_p.canReadLine() && t.elapsed() < timeoutMs)
            m_p.waitForReadyRead(100);
        return m_p.readLine().trimmed().toStdString();
    }

private:
    QProcess m_p;
    bool m_ready = false;
};

TEST(Server, RunningOutOfDescriptorsPausesAcceptingAndKeepsTheListenerAndTheStreams) {
    Rig rig;
    Client a(rig.server.port()), b(rig.server.port());
    ASSERT_TRUE(a.send(streamRequest("device=Card&fps=20")));
    ASSERT_TRUE(b.send(streamRequest("device=Card&fps=20")));
    for (Client* v : {&a, &b})
        ASSERT_GT(partsWithin(*v, 500ms), 0);
    IdleClients idle(rig.server.port());
    ASSERT_TRUE(idle.ready());
    // In sanitizer builds the first type check of an object of a kind reads it through a pipe,
    // and without a descriptor for that pipe reports a bad object. So the path an idle
    // connection takes while no descriptor is left (closed before any request) is taken once
    // now.
    Client(rig.server.port()).closeNow();
    ASSERT_TRUE(waitUntil([&] { return rig.server.connectionCount() == 2; }, 3s));

    {
        SoftFdLimit limit(SoftFdLimit::leaving(4));
        ASSERT_TRUE(limit.isSet());
        EXPECT_EQ(idle.ask("hold 40"), "held 40");
        ASSERT_TRUE(waitUntil([&] { return rig.server.connectionCount() >= 3; }, 3s));
        spin(300ms); // several pauses long
        EXPECT_LT(rig.server.connectionCount(), 2 + 40) << "the limit was never reached";
        EXPECT_TRUE(rig.server.isListening());
        // A newcomer waits in the queue instead of being refused.
        EXPECT_EQ(idle.ask("probe 0.3"), "probe timeout");
        // Viewers that already stream keep their frames meanwhile (20 a second are made).
        for (Client* v : {&a, &b})
            EXPECT_GE(partsWithin(*v, 1000ms), 5);

        // As soon as the idle ones go, newcomers are served, the limit still in force.
        ASSERT_EQ(idle.ask("release"), "released");
        const std::string answer = idle.ask("probe 5");
        ASSERT_TRUE(answer.starts_with("probe HTTP/1.1 200 OK | ")) << answer;
        EXPECT_LT(std::stoi(answer.substr(answer.find('|') + 1)), 1000) << answer;
        EXPECT_TRUE(waitUntil([&] { return rig.server.connectionCount() == 2; }, 3s));
    }
    EXPECT_EQ(rig.viewers(), 2);
    for (Client* v : {&a, &b})
        EXPECT_GT(partsWithin(*v, 500ms), 0);
}

TEST(Server, ChildrenStartedWhileConnectionsArriveInheritNoSocket) {
#if defined(QX_TSAN_BUILD)
    // Hundreds of forks while the server's threads run: ThreadSanitizer's runtime does not support
    // forking a process whose threads keep going, and now and then fails its own internal check
    // while reporting. What this test guards (descriptors a child inherits) runs in the other passes.
    GTEST_SKIP() << "forks while threads run, which ThreadSanitizer does not support";
#endif
    Rig rig;
    std::atomic<bool> stop{false};
    std::atomic<int> connections{0};
    std::thread arrivals([&] {
        while (!stop.load()) {
            Client c(rig.server.port());
            if (c.connected() && c.send("GET /status HTTP/1.1\r\n\r\n"))
                ++connections;
        }
    });
    // QProcess closes nothing in the child, as the setup installer is started: whatever this
    // process holds without close-on-exec at the moment of a start reaches the child.
    int children = 0;
    QStringList inherited;
    for (int i = 0; i < 300; ++i) {
        QProcess ls;
        ls.start("/bin/ls", {"-l", "/proc/self/fd/"});
        if (!ls.waitForFinished(5000))
            continue;
        ++children;
        for (const QByteArray& line : ls.readAllStandardOutput().split('\n')) {
            if (line.contains("socket:"))
                inherited << QString::fromUtf8(line);
        }
    }
    stop = true;
    arrivals.join();
    EXPECT_EQ(children, 300);
    EXPECT_GT(connections.load(), children) << "connections kept arriving while the children started";
    EXPECT_TRUE(inherited.isEmpty()) << inherited.join(u'\n').toStdString();
}

TEST(Server, ListensOnTheLoopbackAddressOnly) {
    Rig rig;
    EXPECT_TRUE(Client(rig.server.port(), "127.0.0.1").connected());
    EXPECT_FALSE(Client(rig.server.port(), "127.0.0.2").connected());
}

TEST(Server, APortTakenAtStartIsTriedAgainEveryTenSeconds) {
    auto& cards = qx::mvtest::newFakeCards();
    auto& cap = MultiviewCapture::create(cards, {});
    const quint16 port = qx::mvtest::freePort();
    QProcess holder;
    holder.start("python3", {"-c", QStringLiteral("import socket,time\n"
                                                  "s=socket.socket(); s.bind(('127.0.0.1',%1)); s.listen(8)\n"
                                                  "print('ready', flush=True); time.sleep(3)")
                                       .arg(port)});
    ASSERT_TRUE(holder.waitForReadyRead(5000));
    auto& server = MultiviewServer::create(cap, port);
    QElapsedTimer t;
    server.start();
    t.start();
    EXPECT_FALSE(server.isListening());
    ASSERT_TRUE(holder.waitForFinished(6000)); // the other process lets the port go
    spin(std::chrono::milliseconds(9000 - t.elapsed()));
    EXPECT_FALSE(server.isListening()) << "no new attempt before 10 s";
    ASSERT_TRUE(waitUntil([&] { return server.isListening(); }, 3s));
    EXPECT_GE(t.elapsed(), 9900);
    const Curl r = curl({QStringLiteral("http://127.0.0.1:%1/status").arg(port)});
    EXPECT_TRUE(r.out.startsWith("HTTP/1.1 200 OK\r\n"));
}

TEST(Server, TheSharedServerListensOn7712) {
    {
        Client probe(7712);
        if (probe.connected())
            GTEST_SKIP() << "another program holds 7712 right now";
    }
    MultiviewServer::shared().start();
    EXPECT_EQ(MultiviewServer::shared().port(), 7712);
    ASSERT_TRUE(MultiviewServer::shared().isListening());
    const Curl r = curl({"http://127.0.0.1:7712/mv.mjpg"});
    EXPECT_EQ(r.out, exactReply(400, "{\"error\":\"device\"}"));
}

} // namespace
