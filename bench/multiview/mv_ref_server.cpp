// Reference fan-out server for the multiview benchmark: one thread, epoll, each part written with
// writev straight from the one shared frame, at most one part in flight per viewer; a viewer
// whose part completes gets the newest frame at once if it has not had it. Same wire format as the
// application's server. Frames come from a JPEG file at a fixed rate, stamped as they are made.
//
//   mv_ref_server --port P --jpeg FILE [--fps 30] [--seconds S]
#include "BenchFrames.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>

namespace {

// One picture with its part head, built once and then shared read-only by the viewers. Numbers
// start at 1, so a viewer's lastSent of 0 means that it has had none.
struct Frame {
    std::uint64_t seq = 0;
    std::string head;
    std::vector<std::uint8_t> jpeg;
};

struct Viewer {
    int fd = -1;
    bool streaming = false;
    bool headerPending = false;
    // Holds the frame alive until this viewer has all of it, even after newest has moved on.
    std::shared_ptr<const Frame> inflight;
    std::size_t offset = 0; // of header + part
    std::uint64_t lastSent = 0;
    bool wantOut = false;
};

const std::string kHeader = "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=qxframe\r\n"
                            "Cache-Control: no-store\r\nConnection: close\r\n\r\n";

int epfd = -1;
std::unordered_map<int, Viewer> viewers;
std::shared_ptr<const Frame> newest;

// Erasing destroys the Viewer, so no reference to it may be used after this call.
void closeViewer(int fd) {
    epoll_ctl(epfd, EPOLL_CTL_DEL, fd, nullptr);
    close(fd);
    viewers.erase(fd);
}

// Asks for write events only while a write is unfinished. Polling is level-triggered, so an idle
// viewer with room in its socket buffer would otherwise wake the loop without end.
void setOut(Viewer& v, bool on) {
    if (v.wantOut == on)
        return;
    v.wantOut = on;
    epoll_event ev{};
    ev.events = std::uint32_t(EPOLLIN) | (on ? std::uint32_t(EPOLLOUT) : 0u);
    ev.data.fd = v.fd;
    epoll_ctl(epfd, EPOLL_CTL_MOD, v.fd, &ev);
}

// Writes what is in flight; starts the newest frame when the viewer is idle. False: viewer gone.
bool pump(Viewer& v) {
    // Each finished part leads round again to look for a newer frame. The loop ends when there is
    // nothing new, the socket is full or the write fails.
    for (;;) {
        if (!v.inflight) {
            if (!newest || newest->seq == v.lastSent) {
                if (!v.headerPending) {
                    setOut(v, false);
                    return true;
                }
            } else {
                // A frame may join a response header that is only partly sent: the header comes
                // first in the count, so offset stays right.
                v.inflight = newest;
                // Noted when sending starts. If frames 6 and 7 arrive while 5 is being written,
                // the viewer gets 7 next and 6 is skipped, so a slow viewer does not fall further
                // behind.
                v.lastSent = newest->seq;
            }
        }
        static const char crlf[2] = {'\r', '\n'};
        const std::size_t hdr = v.headerPending ? kHeader.size() : 0;
        iovec pieces[4];
        std::size_t sizes[4] = {hdr, v.inflight ? v.inflight->head.size() : 0, v.inflight ? v.inflight->jpeg.size() : 0,
                                v.inflight ? 2u : 0u};
        const void* bases[4] = {kHeader.data(), v.inflight ? v.inflight->head.data() : nullptr,
                                v.inflight ? v.inflight->jpeg.data() : nullptr, crlf};
        int n = 0;
        // Finds where the last write stopped. With no header, a 60-byte head, a 1000-byte JPEG and
        // an offset of 100, the head is passed over, 40 is left to skip, and the pieces are the
        // JPEG's last 960 bytes and the 2 of CR LF; total is 1062.
        std::size_t skip = v.offset, total = 0;
        for (int i = 0; i < 4; ++i) {
            total += sizes[i];
            // With nothing left to skip this also drops pieces of size 0, such as a header already
            // sent.
            if (skip >= sizes[i]) {
                skip -= sizes[i];
                continue;
            }
            pieces[n].iov_base = const_cast<char*>(static_cast<const char*>(bases[i]) + skip);
            pieces[n].iov_len = sizes[i] - skip;
            skip = 0;
            ++n;
        }
        if (n == 0)
            return true;
        const ssize_t w = writev(v.fd, pieces, n);
        if (w < 0) {
            // A full socket buffer is no error: the state stays as it is, and the write event
            // calls pump() again.
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                setOut(v, true);
                return true;
            }
            return false;
        }
        v.offset += std::size_t(w);
        if (v.offset < total) {
            setOut(v, true);
            return true;
        }
        // The header flag is cleared only together with offset, once everything is out. Clearing
        // it after the header alone would shift the pieces against the count.
        v.offset = 0;
        v.headerPending = false;
        v.inflight.reset();
    }
}

} // namespace

int main(int argc, char** argv) {
    int port = 0;
    double fps = 30, seconds = 0;
    std::string jpegPath;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i];
        if (k == "--port")
            port = std::atoi(argv[i + 1]);
        else if (k == "--fps")
            fps = std::atof(argv[i + 1]);
        else if (k == "--seconds")
            seconds = std::atof(argv[i + 1]);
        else if (k == "--jpeg")
            jpegPath = argv[i + 1];
    }
    const std::vector<std::uint8_t> base = qxbench::loadStampable(jpegPath);
    if (!port || base.empty()) {
        std::fprintf(stderr, "usage: mv_ref_server --port P --jpeg FILE [--fps 30] [--seconds S]\n");
        return 2;
    }
    // writev takes no flag against SIGPIPE, so without this a viewer that hangs up would end the
    // process; now the write fails and pump() returns false.
    signal(SIGPIPE, SIG_IGN);
    const int lfd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(std::uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(lfd, SOMAXCONN) != 0) {
        std::perror("listen");
        return 1;
    }
    epfd = epoll_create1(EPOLL_CLOEXEC);
    const int tfd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    itimerspec its{};
    const long long gap = (long long)(1e9 / fps);
    // Split because the nanosecond field must stay below one second: 30 fps gives 0 s and
    // 33,333,333 ns, 0.5 fps gives 2 s and 0 ns.
    its.it_interval.tv_sec = gap / 1000000000;
    its.it_interval.tv_nsec = gap % 1000000000;
    // A first expiry of zero would leave the timer disarmed, so it is set to one interval.
    its.it_value = its.it_interval;
    timerfd_settime(tfd, 0, &its, nullptr);
    for (int fd : {lfd, tfd}) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = fd;
        epoll_ctl(epfd, EPOLL_CTL_ADD, fd, &ev);
    }
    const std::int64_t end = seconds > 0 ? qxbench::nowNs() + std::int64_t(seconds * 1e9) : INT64_MAX;
    std::uint64_t seq = 0;
    std::vector<char> scratch(16384);
    epoll_event events[256];
    while (qxbench::nowNs() < end) {
        // Waits at most 100 ms, so the end time is checked even when nothing happens.
        const int n = epoll_wait(epfd, events, 256, 100);
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            if (fd == lfd) {
                // Takes the waiting connections in one go; the listener is non-blocking, so
                // accept4 fails once none is left.
                for (;;) {
                    const int c = accept4(lfd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                    if (c < 0)
                        break;
                    Viewer v;
                    v.fd = c;
                    viewers[c] = v;
                    epoll_event ev{};
                    ev.events = EPOLLIN;
                    ev.data.fd = c;
                    epoll_ctl(epfd, EPOLL_CTL_ADD, c, &ev);
                }
            } else if (fd == tfd) {
                std::uint64_t ticks;
                // The read clears the timer's event, which would otherwise be reported again at
                // once. The tick count is not used: after a delay, several missed ticks make one
                // frame.
                if (read(tfd, &ticks, sizeof ticks) != sizeof ticks)
                    continue;
                auto f = std::make_shared<Frame>();
                f->seq = ++seq;
                // A copy for each frame, because the stamp is written into it while viewers may
                // still be sending the one before.
                f->jpeg = base;
                f->head = "--qxframe\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(base.size()) +
                          "\r\n\r\n";
                qxbench::stamp(f->jpeg.data(), qxbench::nowNs());
                newest = std::move(f);
                // closeViewer() erases from the map, which would break the loop running over it,
                // so the lost viewers are gathered first and closed afterwards.
                std::vector<int> gone;
                for (auto& [vfd, v] : viewers) {
                    // Viewers in the middle of a part are left alone; pump() finds the newest
                    // frame for them when that part is done.
                    if (v.streaming && !v.inflight && !pump(v))
                        gone.push_back(vfd);
                }
                for (int g : gone)
                    closeViewer(g);
            } else {
                auto it = viewers.find(fd);
                // The viewer may have been closed by an earlier event of the same batch, for
                // example when the timer's frame could not be written to it.
                if (it == viewers.end())
                    continue;
                Viewer& v = it->second;
                bool alive = true;
                if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
                    // The request's bytes are read and dropped, whatever path they ask for. A
                    // result of 0 means that the viewer has closed its side.
                    const ssize_t r = recv(fd, scratch.data(), scratch.size(), 0);
                    if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
                        alive = false;
                    else if (r > 0 && !v.streaming) {
                        v.streaming = true; // any request starts the stream
                        v.headerPending = true;
                    }
                }
                // A pending header is sent straight after the request, without waiting for a write
                // event, which has not been asked for yet.
                if (alive && v.streaming && (events[i].events & EPOLLOUT || v.headerPending))
                    alive = pump(v);
                if (!alive)
                    closeViewer(fd);
            }
        }
    }
    return 0;
}
