// Frame paths of the card wrappers, driven through the virtual driver.
//
//   Input:  1920x1080 8-bit 4:2:2 (and RGB 4:4:4) in -> 1280x720 JPEG at quality 0.6, per encoded
//           frame, and the cost of a frame that the rate limit drops.
//   Output: 1920x1080 BGRA card frames from a same-size BGRA picture (copy), on an ARGB-only card
//           (channel reorder), and from a 1280x720 picture (upscale).
// The stages of the input path are measured alone too, to show where its time goes.
#include "decklink/ImageOps.h"
#include "decklink/QXDeckLinkInput.h"
#include "decklink/QXDeckLinkOutput.h"
#include "decklink/sim/SimDriver.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>

namespace sim = qx::decklink::sim;

namespace {

// Unpaced outputs that keep no copy, so that only the wrapper's own work is measured.
const char* kCards = R"({"cards": [
  {"name": "In", "input": {"timing": "manual"}},
  {"name": "Out", "output": {"pace": false, "keepLastFrame": false}},
  {"name": "OutArgb", "output": {"pace": false, "keepLastFrame": false, "modes": {"1080p5994": ["ARGB"]}}}
]})";

void useBenchCards() {
    static const std::string path = [] {
        char name[] = "/tmp/qx-bench-cards-XXXXXX";
        const int fd = mkstemp(name);
        if (fd >= 0)
            close(fd);
        std::ofstream(name) << kCards;
        return std::string(name);
    }();
    setenv("QX_DECKLINK_SIM", path.c_str(), 1);
}

// Flat colour bars compress far better than camera pictures; fine texture on the luma (or the
// colour channels) brings the JPEG size and encoding time close to those of real pictures.
void texture(std::uint8_t* bytes, std::size_t rowBytes, int h, int step, int offset) {
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = bytes + std::size_t(y) * rowBytes;
        for (std::size_t i = std::size_t(offset), x = 0; i < rowBytes; i += std::size_t(step), ++x) {
            const int v = row[i] + int(((x * 7) ^ (std::size_t(y) * 13) ^ (x * std::size_t(y) >> 5)) & 31) - 16;
            row[i] = std::uint8_t(v < 16 ? 16 : v > 235 ? 235 : v);
        }
    }
}

sim::VideoFrame& uyvyFrame() {
    static sim::VideoFrame frame = [] {
        sim::VideoFrame f(1920, 1080, 1920 * 2, bmdFormat8BitYUV, 0);
        sim::drawTestPicture(f.bytes().data(), 1920, 1080, 1920 * 2, bmdFormat8BitYUV, 37);
        texture(f.bytes().data(), 1920 * 2, 1080, 2, 1);
        return f;
    }();
    return frame;
}

// The same picture as a card sends it in RGB 4:4:4 (A, R, G, B bytes).
sim::VideoFrame& argbFrame() {
    static sim::VideoFrame frame = [] {
        sim::VideoFrame f(1920, 1080, 1920 * 4, bmdFormat8BitARGB, 0);
        sim::drawTestPicture(f.bytes().data(), 1920, 1080, 1920 * 4, bmdFormat8BitARGB, 37);
        for (int c = 1; c < 4; ++c)
            texture(f.bytes().data(), 1920 * 4, 1080, 4, c);
        return f;
    }();
    return frame;
}

std::vector<std::uint8_t> bgraPicture(int w, int h) {
    std::vector<std::uint8_t> bytes(std::size_t(w) * std::size_t(h) * 4);
    sim::drawTestPicture(bytes.data(), w, h, w * 4, bmdFormat8BitBGRA, 37);
    for (int c = 0; c < 3; ++c)
        texture(bytes.data(), std::size_t(w) * 4, h, 4, c);
    return bytes;
}

void inputPath(benchmark::State& state, sim::VideoFrame& frame) {
    useBenchCards();
    std::size_t bytes = 0;
    auto in = qx::QXDeckLinkInput::initWithName("In", -1, 1280, 720, 60, 0.6,
                                                [&](std::optional<std::span<const std::uint8_t>> jpeg) {
                                                    if (jpeg)
                                                        bytes += jpeg->size();
                                                });
    double now = 1000;
    in->setClock([&] { return now; });
    for (auto _ : state) {
        now += 1; // always past the minimum gap
        in->gotFrame(&frame);
    }
    if (in->framesOut() != std::uint64_t(state.iterations()))
        state.SkipWithError("a frame was not encoded");
    state.counters["jpegKB"] = double(bytes) / double(state.iterations()) / 1024.0;
}

void BM_InputEncodedFrame(benchmark::State& state) {
    inputPath(state, uyvyFrame());
}
BENCHMARK(BM_InputEncodedFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// An RGB 4:4:4 signal: reorder and scale instead of the YCbCr conversion.
void BM_InputEncodedFrameRgb(benchmark::State& state) {
    inputPath(state, argbFrame());
}
BENCHMARK(BM_InputEncodedFrameRgb)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_InputDroppedFrame(benchmark::State& state) {
    useBenchCards();
    auto in = qx::QXDeckLinkInput::initWithName("In", -1, 1280, 720, 20, 0.6, [](auto) {});
    double now = 1000;
    in->setClock([&] { return now; });
    in->gotFrame(&uyvyFrame()); // the one frame that passes
    for (auto _ : state)
        in->gotFrame(&uyvyFrame());
    if (in->framesOut() != 1)
        state.SkipWithError("a frame was encoded");
}
BENCHMARK(BM_InputDroppedFrame)->Unit(benchmark::kNanosecond);

void BM_StageUyvyToBgra1080(benchmark::State& state) {
    std::vector<std::uint8_t> dst(1920 * 1080 * 4), planar;
    for (auto _ : state)
        qx::decklink::uyvyToBgra(uyvyFrame().bytes().data(), 1920 * 2, dst.data(), 1920 * 4, 1920, 1080, planar);
}
BENCHMARK(BM_StageUyvyToBgra1080)->Unit(benchmark::kMillisecond);

void BM_StageScale1080To720(benchmark::State& state) {
    const auto src = bgraPicture(1920, 1080);
    std::vector<std::uint8_t> dst(1280 * 720 * 4);
    for (auto _ : state)
        qx::decklink::scaleBgra(src.data(), 1920 * 4, 1920, 1080, dst.data(), 1280 * 4, 1280, 720,
                                qx::decklink::ScaleQuality::Default);
}
BENCHMARK(BM_StageScale1080To720)->Unit(benchmark::kMillisecond);

void BM_StageJpeg720(benchmark::State& state) {
    const auto src = bgraPicture(1280, 720);
    qx::decklink::JpegEncoder encoder(1280, 720);
    for (auto _ : state)
        benchmark::DoNotOptimize(encoder.encode(src.data(), 1280 * 4, qx::decklink::jpegQuality(0.6)).size());
}
BENCHMARK(BM_StageJpeg720)->Unit(benchmark::kMillisecond);

void outputPath(benchmark::State& state, const char* card, int w, int h) {
    useBenchCards();
    auto out = qx::QXDeckLinkOutput::initWithName(card, -1, "1080p5994");
    if (!out) {
        state.SkipWithError("no output");
        return;
    }
    const auto picture = bgraPicture(w, h);
    const qx::QXPixelBuffer buffer{picture.data(), w, h, std::size_t(w) * 4, qx::kQXPixelFormat32BGRA};
    const std::uint64_t before = out->framesSent();
    for (auto _ : state)
        out->sendPixelBuffer(buffer);
    if (out->framesSent() - before != std::uint64_t(state.iterations()))
        state.SkipWithError("a frame was not taken");
}

// The floor for the output paths on this machine: a plain memcpy of one 1920x1080 BGRA picture
// into three buffers in turn, as the output fills its three card frames in turn.
void BM_OutputMemcpyFloor1080(benchmark::State& state) {
    const auto picture = bgraPicture(1920, 1080);
    std::vector<std::vector<std::uint8_t>> frames(3, std::vector<std::uint8_t>(picture.size(), 0));
    std::size_t next = 0;
    for (auto _ : state) {
        std::memcpy(frames[next].data(), picture.data(), picture.size());
        benchmark::ClobberMemory();
        next = (next + 1) % frames.size();
    }
}
BENCHMARK(BM_OutputMemcpyFloor1080)->Unit(benchmark::kMillisecond);

void BM_OutputCopy1080(benchmark::State& state) {
    outputPath(state, "Out", 1920, 1080);
}
BENCHMARK(BM_OutputCopy1080)->Unit(benchmark::kMillisecond);

void BM_OutputPermuteArgb1080(benchmark::State& state) {
    outputPath(state, "OutArgb", 1920, 1080);
}
BENCHMARK(BM_OutputPermuteArgb1080)->Unit(benchmark::kMillisecond);

void BM_OutputUpscale720To1080(benchmark::State& state) {
    outputPath(state, "Out", 1280, 720);
}
BENCHMARK(BM_OutputUpscale720To1080)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
