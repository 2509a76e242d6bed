// Load client for the multiview benchmark: opens N viewers of a Motion-JPEG stream, parses every
// part, and reports per-viewer frame rates and the delay from a frame's stamp (when it became the
// newest frame) to its last byte arriving, over a measured window after a warm-up.
//
//   mv_load --port P --viewers N [--seconds 10] [--warmup 2] [--path /mv.mjpg?...]
#include "BenchFrames.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// One connection and its place in the stream. A read may end at any byte, so whatever consume()
// must remember between reads is kept here. The stages run Header once, then PartHead, Body and
// Tail in a circle, one round for each frame.
struct Viewer {
    int fd = -1;
    enum { Header, PartHead, Body, Tail } stage = Header;
    std::string line;          // header / part head being collected
    std::size_t remaining = 0; // of the body or tail
    // Start of the body, gathered here because it may come split over several reads. The stamp
    // ends at byte 18 (offset 10 plus 8 bytes), so 32 bytes are enough for readStamp().
    std::uint8_t first[32];
    std::size_t firstLen = 0;
    std::uint64_t frames = 0; // complete parts inside the window
    bool bad = false;
    bool closed = false;
};

// Shared by the viewers: the percentiles are taken over the delays of them all together, not per
// viewer.
std::vector<double> delaysMs;

// Feeds one read through the viewer's stage machine; a single call may finish several parts or
// only a piece of one.
void consume(Viewer& v, const char* p, std::size_t n, bool inWindow) {
    while (n > 0) {
        switch (v.stage) {
        case Viewer::Header:
        case Viewer::PartHead: {
            // Heads are taken byte by byte, so the blank line is found even when it is split
            // between two reads, and no byte of the body is taken with the head.
            v.line.push_back(*p++);
            --n;
            if (v.line.size() >= 4 && v.line.compare(v.line.size() - 4, 4, "\r\n\r\n") == 0) {
                if (v.stage == Viewer::Header) {
                    if (v.line.find("multipart/x-mixed-replace; boundary=qxframe") == std::string::npos)
                        v.bad = true;
                    v.stage = Viewer::PartHead;
                } else {
                    const auto at = v.line.find("Content-Length: ");
                    if (v.line.rfind("--qxframe\r\n", 0) != 0 || at == std::string::npos) {
                        v.bad = true;
                        return;
                    }
                    // 16 is the length of "Content-Length: "; the number ends at the carriage
                    // return, where strtoull stops.
                    v.remaining = std::strtoull(v.line.c_str() + at + 16, nullptr, 10);
                    v.firstLen = 0;
                    v.stage = Viewer::Body;
                }
                v.line.clear();
            } else if (v.line.size() > 4096) {
                v.bad = true;
                return;
            }
            break;
        }
        case Viewer::Body: {
            const std::size_t take = std::min(n, v.remaining);
            if (v.firstLen < sizeof v.first) {
                const std::size_t c = std::min(take, sizeof v.first - v.firstLen);
                std::memcpy(v.first + v.firstLen, p, c);
                v.firstLen += c;
            }
            p += take;
            n -= take;
            v.remaining -= take;
            if (v.remaining == 0) {
                // A frame counts when its last byte is handled, even if it began during the
                // warm-up. One without a stamp still counts as a frame but adds no delay.
                if (inWindow) {
                    ++v.frames;
                    if (const std::int64_t s = qxbench::readStamp(v.first, v.firstLen))
                        delaysMs.push_back(double(qxbench::nowNs() - s) / 1e6);
                }
                v.stage = Viewer::Tail;
                // The two bytes are the CR LF that follows each JPEG; Tail skips them without
                // looking at them, so that the next part head starts at its boundary line.
                v.remaining = 2;
            }
            break;
        }
        case Viewer::Tail: {
            const std::size_t take = std::min(n, v.remaining);
            p += take;
            n -= take;
            v.remaining -= take;
            if (v.remaining == 0)
                v.stage = Viewer::PartHead;
            break;
        }
        }
    }
}

// Takes a copy, so sorting leaves the caller's list as it was. The index is rounded down and held
// to the last element: 4 values at 0.5 give index 2, 50 values at 0.99 give index 49. An empty
// list gives 0.
double pct(std::vector<double> v, double q) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(q * double(v.size())))];
}

} // namespace

int main(int argc, char** argv) {
    int port = 0, n = 1;
    double seconds = 10, warmup = 2;
    std::string path = "/mv.mjpg?device=Bench&w=1280&h=720&fps=30";
    // Arguments are read in pairs; an unknown name is skipped with its value, and a last name
    // without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i];
        if (k == "--port")
            port = std::atoi(argv[i + 1]);
        else if (k == "--viewers")
            n = std::atoi(argv[i + 1]);
        else if (k == "--seconds")
            seconds = std::atof(argv[i + 1]);
        else if (k == "--warmup")
            warmup = std::atof(argv[i + 1]);
        else if (k == "--path")
            path = argv[i + 1];
    }
    const int ep = epoll_create1(0);
    std::vector<Viewer> viewers(static_cast<std::size_t>(n));
    const std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    for (int i = 0; i < n; ++i) {
        Viewer& v = viewers[std::size_t(i)];
        v.fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(std::uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(v.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            send(v.fd, req.data(), req.size(), MSG_NOSIGNAL) != ssize_t(req.size())) {
            std::perror("connect");
            return 1;
        }
        epoll_event ev{};
        ev.events = EPOLLIN;
        // The event carries the index into viewers, not the descriptor, so the receive loop finds
        // its viewer directly.
        ev.data.u32 = std::uint32_t(i);
        epoll_ctl(ep, EPOLL_CTL_ADD, v.fd, &ev);
    }
    // The clock starts once the viewers are connected, so connecting takes nothing from the
    // warm-up. With the defaults the window runs from 2 s to 12 s after this point.
    const std::int64_t start = qxbench::nowNs();
    const std::int64_t from = start + std::int64_t(warmup * 1e9);
    const std::int64_t to = from + std::int64_t(seconds * 1e9);
    std::vector<char> buf(1 << 18);
    epoll_event events[512];
    std::int64_t now = start;
    while ((now = qxbench::nowNs()) < to) {
        // The 50 ms limit lets the loop notice the end of the window when no data comes. Polling
        // is level-triggered, so what one recv leaves behind is reported again in the next round.
        const int k = epoll_wait(ep, events, 512, 50);
        const bool inWindow = now >= from;
        for (int i = 0; i < k; ++i) {
            Viewer& v = viewers[events[i].data.u32];
            const ssize_t r = recv(v.fd, buf.data(), buf.size(), 0);
            if (r <= 0) {
                v.closed = true;
                // Without this the ended connection would be reported as readable in every round,
                // and the loop would spin.
                epoll_ctl(ep, EPOLL_CTL_DEL, v.fd, nullptr);
                continue;
            }
            consume(v, buf.data(), std::size_t(r), inWindow);
        }
    }
    std::vector<double> fps;
    int bad = 0, closed = 0;
    for (const Viewer& v : viewers) {
        // Divided by the whole window, so a viewer that was cut off early shows a low rate: 150
        // frames in 10 s give 15.
        fps.push_back(double(v.frames) / seconds);
        bad += v.bad;
        closed += v.closed;
    }
    std::sort(fps.begin(), fps.end());
    std::printf("{\"viewers\":%d,\"fpsMin\":%.2f,\"fpsMedian\":%.2f,\"delayMedianMs\":%.2f,\"delayP99Ms\":%.2f,"
                "\"bad\":%d,\"closed\":%d}\n",
                n, fps.front(), fps[fps.size() / 2], pct(delaysMs, 0.5), pct(delaysMs, 0.99), bad, closed);
    return 0;
}
