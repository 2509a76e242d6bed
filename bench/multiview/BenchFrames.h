#pragma once

// Frames for the fan-out benchmark: one JPEG file, stamped per frame with the monotonic time at
// which it became the newest frame, in a comment segment right after the start-of-image marker.
// The load client reads the stamp back to measure the delay to the frame's last byte.

#include <cstdint>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace qxbench {

inline constexpr char kStampTag[4] = {'Q', 'X', 'T', 'S'};
inline constexpr std::size_t kStampOffset = 2 + 4 + 4; // SOI, COM marker + length, tag

inline std::int64_t nowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The JPEG with an empty stamp segment inserted; empty when the file is not a JPEG.
inline std::vector<std::uint8_t> loadStampable(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::vector<std::uint8_t> jpeg((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8)
        return {};
    std::vector<std::uint8_t> out = {0xFF, 0xD8, 0xFF, 0xFE, 0x00, 2 + 4 + 8};
    out.insert(out.end(), kStampTag, kStampTag + 4);
    out.resize(out.size() + 8, 0);
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

inline void stamp(std::uint8_t* frame, std::int64_t ns) { std::memcpy(frame + kStampOffset, &ns, 8); }

// The stamp of a frame's first bytes; 0 when there is none.
inline std::int64_t readStamp(const std::uint8_t* first, std::size_t n) {
    if (n < kStampOffset + 8 || std::memcmp(first + 6, kStampTag, 4) != 0)
        return 0;
    std::int64_t ns = 0;
    std::memcpy(&ns, first + kStampOffset, 8);
    return ns;
}

} // namespace qxbench
