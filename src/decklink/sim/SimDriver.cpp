#include "decklink/sim/SimDriver.h"

#include "decklink/sim/Json.h"
#include "decklink/sim/SimEntry.h"
#include "decklink/sim/SimPresence.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace qx::decklink::sim {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr ModeInfo kModes[] = {
    {"1080p24", bmdModeHD1080p24, 1920, 1080, 1000, 24000},
    {"1080p25", bmdModeHD1080p25, 1920, 1080, 1000, 25000},
    {"1080p2997", bmdModeHD1080p2997, 1920, 1080, 1001, 30000},
    {"1080p30", bmdModeHD1080p30, 1920, 1080, 1000, 30000},
    {"1080p50", bmdModeHD1080p50, 1920, 1080, 1000, 50000},
    {"1080p5994", bmdModeHD1080p5994, 1920, 1080, 1001, 60000},
    {"1080p60", bmdModeHD1080p6000, 1920, 1080, 1000, 60000},
    {"1080i50", bmdModeHD1080i50, 1920, 1080, 1000, 25000},
    {"1080i5994", bmdModeHD1080i5994, 1920, 1080, 1001, 30000},
    {"720p5994", bmdModeHD720p5994, 1280, 720, 1001, 60000},
    {"2160p5994", bmdMode4K2160p5994, 3840, 2160, 1001, 60000},
};

SteadyClock::duration framePeriod(const ModeInfo* m) {
    if (!m || m->scale <= 0)
        return std::chrono::milliseconds(16);
    return std::chrono::duration_cast<SteadyClock::duration>(
        std::chrono::duration<double>(double(m->duration) / double(m->scale)));
}

char* copyString(const std::string& s) {
    char* out = static_cast<char*>(std::malloc(s.size() + 1));
    if (out)
        std::memcpy(out, s.c_str(), s.size() + 1);
    return out;
}

// Reference counting shared by every driver object.
template <class Interface>
class RefCounted : public Interface {
public:
    ULONG AddRef() override { return ++_refs; }
    ULONG Release() override {
        const ULONG left = --_refs;
        if (left == 0)
            delete this;
        return left;
    }
    ULONG refs() const { return _refs.load(); }

protected:
    ~RefCounted() override = default;

    // QueryInterface of an object that answers to its own interface and to IUnknown only.
    HRESULT answerAs(REFIID own, REFIID iid, void** out) {
        if (!out)
            return E_INVALIDARG;
        if (iid == own || iid == IID_IUnknown) {
            this->AddRef();
            *out = static_cast<Interface*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }

private:
    std::atomic<ULONG> _refs{1};
};

std::int32_t rowBytesFor(std::int32_t width, BMDPixelFormat format) {
    switch (format) {
    case bmdFormat8BitYUV: return width * 2;
    case bmdFormat10BitYUV: return ((width + 47) / 48) * 128;
    default: return width * 4;
    }
}

struct YCbCr {
    std::uint8_t y, cb, cr;
};

YCbCr toYCbCr709(Rgb c) {
    const double r = c.r / 255.0, g = c.g / 255.0, b = c.b / 255.0;
    const double ey = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    auto clamp8 = [](double v) { return std::uint8_t(std::clamp(v + 0.5, 0.0, 255.0)); };
    return {clamp8(16 + 219 * ey), clamp8(128 + 224 * (b - ey) / 1.8556), clamp8(128 + 224 * (r - ey) / 1.5748)};
}

// Where the moving parts of the test picture sit: a strip along the bottom (1/8 of the height)
// holding a block that crosses its track once every 100 frames and, at its right end, the frame
// number in seven-segment digits. Everything above the strip is the same in every frame.
struct StripLayout {
    static constexpr int kDigits = 6; // the frame number modulo 1,000,000

    std::int32_t top, height;
    std::int32_t trackWidth, blockWidth;
    // The counter; digitHeight is 0 when the picture is too small to hold it.
    std::int32_t digitsLeft, digitsTop, digitWidth, digitHeight, stroke, gap;

    StripLayout(std::int32_t width, std::int32_t pictureHeight) {
        height = pictureHeight / 8;
        top = pictureHeight - height;
        digitHeight = height * 3 / 5;
        digitWidth = digitHeight / 2;
        stroke = std::max(1, digitHeight / 8);
        gap = std::max(1, digitWidth / 3);
        const std::int32_t margin = height / 5;
        const std::int32_t counterWidth = kDigits * digitWidth + (kDigits - 1) * gap;
        if (digitHeight < 5 || counterWidth + 2 * margin > width / 2) {
            digitHeight = 0;
            trackWidth = width;
        } else {
            digitsLeft = width - margin - counterWidth;
            digitsTop = top + (height - digitHeight) / 2;
            trackWidth = digitsLeft - margin;
        }
        blockWidth = std::max(2, width / 20);
    }

    std::int32_t blockLeft(std::uint64_t frame) const {
        return std::int32_t(std::int64_t(frame % 100) * std::max(0, trackWidth - blockWidth) / 99);
    }
};

constexpr Rgb kStripWhite{235, 235, 235};
constexpr Rgb kStripBlack{0, 0, 0};

// Pixel x of the test picture at row y, without the counter: the bars above, the strip with the
// block below.
Rgb testPixel(std::int32_t x, std::int32_t y, std::int32_t width, const StripLayout& strip, std::uint64_t frame) {
    if (y < strip.top)
        return kBarColours[std::size_t(std::min<std::int64_t>(7, std::int64_t(x) * 8 / width))];
    const std::int32_t left = strip.blockLeft(frame);
    return (x >= left && x < left + strip.blockWidth) ? kStripWhite : kStripBlack;
}

// Fills columns [x0, x1) of rows [y0, y1) with one colour in the frame's own pixel format. 4:2:2
// pixels come in pairs sharing their colour difference, so the columns widen to whole pairs.
void fillRect(std::uint8_t* bytes, std::int32_t rowBytes, BMDPixelFormat format, std::int32_t x0, std::int32_t y0,
              std::int32_t x1, std::int32_t y1, Rgb c) {
    if (format == bmdFormat8BitYUV) {
        const YCbCr v = toYCbCr709(c);
        x0 &= ~1;
        x1 = (x1 + 1) & ~1;
        for (std::int32_t y = y0; y < y1; ++y) {
            std::uint8_t* p = bytes + std::size_t(y) * std::size_t(rowBytes) + std::size_t(x0) * 2;
            for (std::int32_t x = x0; x < x1; x += 2, p += 4)
                p[0] = v.cb, p[1] = v.y, p[2] = v.cr, p[3] = v.y;
        }
    } else if (format == bmdFormat8BitARGB || format == bmdFormat8BitBGRA) {
        const std::uint8_t px[4] = {format == bmdFormat8BitARGB ? std::uint8_t(255) : c.b,
                                    format == bmdFormat8BitARGB ? c.r : c.g,
                                    format == bmdFormat8BitARGB ? c.g : c.r,
                                    format == bmdFormat8BitARGB ? c.b : std::uint8_t(255)};
        for (std::int32_t y = y0; y < y1; ++y) {
            std::uint8_t* p = bytes + std::size_t(y) * std::size_t(rowBytes) + std::size_t(x0) * 4;
            for (std::int32_t x = x0; x < x1; ++x, p += 4)
                std::memcpy(p, px, 4);
        }
    }
}

// The frame number in seven-segment digits over the strip's right end: a few dozen small
// rectangles, so every frame differs from the one before even where the block's track repeats.
void drawCounter(std::uint8_t* bytes, std::int32_t rowBytes, BMDPixelFormat format, const StripLayout& strip,
                 std::uint64_t frame) {
    if (strip.digitHeight == 0)
        return;
    // Segments a to g, as bits 0 to 6, lit for each digit.
    static constexpr std::uint8_t kLit[10] = {0x3f, 0x06, 0x5b, 0x4f, 0x66, 0x6d, 0x7d, 0x07, 0x7f, 0x6f};
    const std::int32_t w = strip.digitWidth, h = strip.digitHeight, t = strip.stroke, mid = h / 2;
    struct Box {
        std::int32_t x0, y0, x1, y1;
    };
    const Box segments[7] = {{0, 0, w, t},       {w - t, 0, w, mid + t / 2}, {w - t, mid - t / 2, w, h},
                             {0, h - t, w, h},   {0, mid - t / 2, t, h},     {0, 0, t, mid + t / 2},
                             {0, mid - t / 2, w, mid - t / 2 + t}};
    std::uint64_t rest = frame;
    for (int i = StripLayout::kDigits - 1; i >= 0; --i, rest /= 10) {
        const std::int32_t left = strip.digitsLeft + i * (w + strip.gap);
        for (int s = 0; s < 7; ++s) {
            if (kLit[rest % 10] & (1 << s)) {
                const Box& b = segments[s];
                fillRect(bytes, rowBytes, format, left + b.x0, strip.digitsTop + b.y0, left + b.x1,
                         strip.digitsTop + b.y1, kStripWhite);
            }
        }
    }
}

void drawRows(std::uint8_t* bytes, std::int32_t width, std::int32_t height, std::int32_t rowBytes,
              BMDPixelFormat format, std::uint64_t frame, std::int32_t firstRow) {
    const StripLayout strip(width, height);
    for (std::int32_t y = firstRow; y < height; ++y) {
        std::uint8_t* row = bytes + std::size_t(y) * std::size_t(rowBytes);
        // Rows within the bars, and rows within the strip, are all alike: draw one, copy the rest.
        if (y != firstRow && y != strip.top) {
            std::memcpy(row, row - rowBytes, std::size_t(rowBytes));
            continue;
        }
        if (format == bmdFormat8BitYUV) {
            for (std::int32_t x = 0; x + 1 < width; x += 2) {
                const YCbCr a = toYCbCr709(testPixel(x, y, width, strip, frame));
                const YCbCr b = toYCbCr709(testPixel(x + 1, y, width, strip, frame));
                std::uint8_t* p = row + std::size_t(x) * 2;
                p[0] = std::uint8_t((a.cb + b.cb + 1) / 2);
                p[1] = a.y;
                p[2] = std::uint8_t((a.cr + b.cr + 1) / 2);
                p[3] = b.y;
            }
        } else if (format == bmdFormat8BitARGB || format == bmdFormat8BitBGRA) {
            for (std::int32_t x = 0; x < width; ++x) {
                const Rgb c = testPixel(x, y, width, strip, frame);
                std::uint8_t* p = row + std::size_t(x) * 4;
                if (format == bmdFormat8BitARGB) {
                    p[0] = 255, p[1] = c.r, p[2] = c.g, p[3] = c.b;
                } else {
                    p[0] = c.b, p[1] = c.g, p[2] = c.r, p[3] = 255;
                }
            }
        } else {
            std::memset(row, 0x40, std::size_t(rowBytes));
        }
    }
    if (firstRow <= strip.top)
        drawCounter(bytes, rowBytes, format, strip, frame);
}

// ---- Display mode --------------------------------------------------------------------------------

class SimDisplayMode final : public RefCounted<IDeckLinkDisplayMode> {
public:
    explicit SimDisplayMode(const ModeInfo* info) : _info(info) {}
    HRESULT QueryInterface(REFIID, void** out) override {
        if (out)
            *out = nullptr;
        return E_NOINTERFACE;
    }
    long GetWidth() override { return _info->width; }
    long GetHeight() override { return _info->height; }
    HRESULT GetFrameRate(BMDTimeValue* duration, BMDTimeScale* scale) override {
        if (duration)
            *duration = _info->duration;
        if (scale)
            *scale = _info->scale;
        return S_OK;
    }
    BMDDisplayMode GetDisplayMode() override { return _info->code; }

private:
    const ModeInfo* _info;
};

// ---- Output ----------------------------------------------------------------------------------------

struct OutputConfig {
    std::map<BMDDisplayMode, std::set<BMDPixelFormat>> modes; // empty map: every mode, both formats
    bool busy = false;
    bool modeInfo = true;
    std::int64_t frameLimit = -1;
    bool rejectFrames = false;
    bool pace = true;
    bool keepLastFrame = true;
    // Frames shown, then how long the card is away: {"after": N, "unplugMs": M}.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> unplugs;
};

class SimOutput;

class SimMutableFrame final : public RefCounted<IDeckLinkMutableVideoFrame> {
public:
    SimMutableFrame(std::int32_t w, std::int32_t h, std::int32_t rowBytes, BMDPixelFormat format,
                    std::atomic<std::int64_t>* alive, std::int64_t serial)
        : serial(serial), _w(w), _h(h), _rowBytes(rowBytes), _format(format),
          _bytes(std::size_t(rowBytes) * std::size_t(h)), _alive(alive) {
        ++*_alive;
    }
    HRESULT QueryInterface(REFIID, void** out) override {
        if (out)
            *out = nullptr;
        return E_NOINTERFACE;
    }
    long GetWidth() override { return _w; }
    long GetHeight() override { return _h; }
    long GetRowBytes() override { return _rowBytes; }
    BMDPixelFormat GetPixelFormat() override { return _format; }
    BMDFrameFlags GetFlags() override { return bmdFrameFlagDefault; }
    HRESULT GetBytes(void** buffer) override {
        if (!buffer)
            return E_INVALIDARG;
        *buffer = _bytes.data();
        return S_OK;
    }
    const std::int64_t serial;

private:
    ~SimMutableFrame() override { --*_alive; }
    std::int32_t _w, _h, _rowBytes;
    BMDPixelFormat _format;
    std::vector<std::uint8_t> _bytes;
    std::atomic<std::int64_t>* _alive;
};

class SimOutput final : public RefCounted<IDeckLinkOutput> {
public:
    explicit SimOutput(OutputConfig config) : _config(std::move(config)) {}
    void belongsTo(const void* card) { _card = card; }

    HRESULT QueryInterface(REFIID iid, void** out) override { return answerAs(IID_IDeckLinkOutput, iid, out); }

    HRESULT DoesSupportVideoMode(BMDVideoConnection, BMDDisplayMode mode, BMDPixelFormat format,
                                 BMDVideoOutputConversionMode, BMDSupportedVideoModeFlags,
                                 BMDDisplayMode* actual, bool* supported) override {
        bool ok = modeInfo(mode) != nullptr && (format == bmdFormat8BitBGRA || format == bmdFormat8BitARGB);
        if (ok && !_config.modes.empty()) {
            const auto it = _config.modes.find(mode);
            ok = it != _config.modes.end() && it->second.count(format) != 0;
        }
        if (actual)
            *actual = ok ? mode : 0;
        if (supported)
            *supported = ok;
        return S_OK;
    }

    HRESULT GetDisplayMode(BMDDisplayMode mode, IDeckLinkDisplayMode** result) override {
        if (!result)
            return E_INVALIDARG;
        *result = nullptr;
        const ModeInfo* info = modeInfo(mode);
        if (!_config.modeInfo || !info)
            return E_FAIL;
        *result = new SimDisplayMode(info);
        return S_OK;
    }

    HRESULT EnableVideoOutput(BMDDisplayMode mode, BMDVideoOutputFlags) override {
        if (presence::isAway(_card))
            return E_FAIL;
        std::lock_guard lock(_m);
        if (_config.busy || _enabled)
            return E_ACCESSDENIED;
        if (!modeInfo(mode))
            return E_INVALIDARG;
        _enabled = true;
        _mode = mode;
        _nextDue = SteadyClock::now();
        return S_OK;
    }

    HRESULT DisableVideoOutput() override {
        std::lock_guard lock(_m);
        _enabled = false;
        return S_OK;
    }

    HRESULT CreateVideoFrame(std::int32_t w, std::int32_t h, std::int32_t rowBytes, BMDPixelFormat format,
                             BMDFrameFlags, IDeckLinkMutableVideoFrame** outFrame) override {
        if (!outFrame)
            return E_INVALIDARG;
        *outFrame = nullptr;
        if (w <= 0 || h <= 0 || rowBytes < rowBytesFor(w, format) ||
            (format != bmdFormat8BitBGRA && format != bmdFormat8BitARGB && format != bmdFormat8BitYUV))
            return E_INVALIDARG;
        std::int64_t serial = 0;
        {
            std::lock_guard lock(_m);
            if (_config.frameLimit >= 0 && _made >= _config.frameLimit)
                return E_OUTOFMEMORY;
            serial = _made++;
        }
        *outFrame = new SimMutableFrame(w, h, rowBytes, format, &_framesAlive, serial);
        return S_OK;
    }

    HRESULT DisplayVideoFrameSync(IDeckLinkVideoFrame* frame) override {
        if (!frame)
            return E_INVALIDARG;
        if (presence::isAway(_card))
            return E_FAIL;
        SteadyClock::time_point due;
        {
            std::lock_guard lock(_m);
            const ModeInfo* info = modeInfo(_mode);
            if (!_enabled || _config.rejectFrames || !info || frame->GetWidth() != info->width ||
                frame->GetHeight() != info->height)
                return E_FAIL;
            const auto now = SteadyClock::now();
            due = std::max(now, _nextDue);
            _nextDue = due + framePeriod(info);
        }
        if (_config.pace)
            std::this_thread::sleep_until(due);
        void* bytes = nullptr;
        if (frame->GetBytes(&bytes) != S_OK || !bytes)
            return E_FAIL;
        std::lock_guard lock(_m);
        ++_shown;
        for (const auto& [after, ms] : _config.unplugs)
            if (after == _shown)
                presence::takeAway(_card, std::chrono::milliseconds(ms));
        const auto* own = dynamic_cast<SimMutableFrame*>(frame);
        _lastSerial = own ? own->serial : -1;
        _w = std::int32_t(frame->GetWidth());
        _h = std::int32_t(frame->GetHeight());
        _rowBytes = std::int32_t(frame->GetRowBytes());
        _format = frame->GetPixelFormat();
        if (_config.keepLastFrame) {
            const auto* p = static_cast<const std::uint8_t*>(bytes);
            _last.assign(p, p + std::size_t(_rowBytes) * std::size_t(_h));
        }
        return S_OK;
    }

    // What a cable from this output carries: the mode while the output is enabled (else null).
    const ModeInfo* playingMode() {
        std::lock_guard lock(_m);
        return _enabled ? modeInfo(_mode) : nullptr;
    }

    // Calls fn with the last frame shown (bytes, width, height, row bytes, pixel format) under the
    // output's lock; false when there is none.
    template <class Fn>
    bool readLastFrame(Fn fn) {
        std::lock_guard lock(_m);
        if (_last.empty() || _h <= 0 || _last.size() < std::size_t(_rowBytes) * std::size_t(_h))
            return false;
        fn(_last.data(), _w, _h, _rowBytes, _format);
        return true;
    }

    OutputSnapshot snapshot() {
        std::lock_guard lock(_m);
        OutputSnapshot s;
        s.enabled = _enabled;
        s.mode = _mode;
        s.framesShown = _shown;
        s.width = _w, s.height = _h, s.rowBytes = _rowBytes;
        s.pixelFormat = _format;
        s.lastFrame = _last;
        s.framesAlive = _framesAlive.load();
        s.lastFrameSerial = _lastSerial;
        return s;
    }

private:
    ~SimOutput() override = default;
    const OutputConfig _config;
    std::mutex _m;
    bool _enabled = false;
    BMDDisplayMode _mode = 0;
    SteadyClock::time_point _nextDue;
    std::int64_t _made = 0;
    std::uint64_t _shown = 0;
    std::int64_t _lastSerial = -1;
    std::int32_t _w = 0, _h = 0, _rowBytes = 0;
    BMDPixelFormat _format = 0;
    std::vector<std::uint8_t> _last;
    std::atomic<std::int64_t> _framesAlive{0};
    const void* _card = nullptr; // its card's presence key, set before any use
};

// ---- Input -----------------------------------------------------------------------------------------

// A frame an output showed (BGRA or ARGB bytes) as an input of the same size receives it: 4:2:2
// Y'CbCr (BT.709, video range; chroma from the mean of each pixel pair) or ARGB.
void cableToInput(const std::uint8_t* src, std::int32_t srcRowBytes, BMDPixelFormat srcFormat, std::uint8_t* dst,
                  std::int32_t dstRowBytes, BMDPixelFormat dstFormat, std::int32_t width, std::int32_t height) {
    const bool argb = srcFormat == bmdFormat8BitARGB;
    const int ri = argb ? 1 : 2, gi = argb ? 2 : 1, bi = argb ? 3 : 0;
    for (std::int32_t y = 0; y < height; ++y) {
        const std::uint8_t* in = src + std::size_t(y) * std::size_t(srcRowBytes);
        std::uint8_t* out = dst + std::size_t(y) * std::size_t(dstRowBytes);
        if (dstFormat == bmdFormat8BitARGB) {
            for (std::int32_t x = 0; x < width; ++x, in += 4, out += 4) {
                out[0] = 255, out[1] = in[ri], out[2] = in[gi], out[3] = in[bi];
            }
            continue;
        }
        for (std::int32_t x = 0; x + 1 < width; x += 2, in += 8, out += 4) {
            const int r0 = in[ri], g0 = in[gi], b0 = in[bi];
            const int r1 = in[4 + ri], g1 = in[4 + gi], b1 = in[4 + bi];
            const int r = (r0 + r1 + 1) / 2, g = (g0 + g1 + 1) / 2, b = (b0 + b1 + 1) / 2;
            // Fixed point, 8 fractional bits: the BT.709 matrix scaled to video range.
            out[0] = std::uint8_t((-26 * r - 87 * g + 112 * b + 32896) >> 8);
            out[1] = std::uint8_t(((47 * r0 + 157 * g0 + 16 * b0 + 128) >> 8) + 16);
            out[2] = std::uint8_t((112 * r - 102 * g - 10 * b + 32896) >> 8);
            out[3] = std::uint8_t(((47 * r1 + 157 * g1 + 16 * b1 + 128) >> 8) + 16);
        }
    }
}

struct ScriptEvent {
    std::uint64_t after = 0;
    std::uint64_t loseSignal = 0;
    std::uint64_t wrongFormat = 0;
    std::uint64_t unplugMs = 0; // the card goes away for this long
    const ModeInfo* mode = nullptr; // a format change when set
    bool rgb = false;
};

// Puts a counted reference to callback into slot under lock (then runs alsoUnderLock) and gives
// back the reference it replaced, to be released once the lock is no longer held.
template <class AlsoUnderLock = void (*)()>
IDeckLinkInputCallback* exchangeCallback(std::mutex& lock, IDeckLinkInputCallback*& slot,
                                         IDeckLinkInputCallback* callback, AlsoUnderLock alsoUnderLock = [] {}) {
    if (callback)
        callback->AddRef();
    std::lock_guard hold(lock);
    IDeckLinkInputCallback* old = std::exchange(slot, callback);
    alsoUnderLock();
    return old;
}

void releaseCallback(IDeckLinkInputCallback* callback) {
    if (callback)
        callback->Release();
}

struct InputConfig {
    const ModeInfo* signalMode = nullptr; // null: no source connected
    bool signalRgb = false;
    bool busy = false;
    bool startFails = false;
    bool manual = false;
    std::vector<ScriptEvent> script;
};

class SimInput final : public RefCounted<IDeckLinkInput> {
public:
    explicit SimInput(InputConfig config) : _config(std::move(config)) {
        _signalMode = _config.signalMode;
        _signalRgb = _config.signalRgb;
    }

    HRESULT QueryInterface(REFIID iid, void** out) override { return answerAs(IID_IDeckLinkInput, iid, out); }

    void belongsTo(const void* card) { _card = card; }

    // A cable from an output: while that output is enabled, its mode is this input's signal and
    // what it shows is this input's picture; while it is not, the input has its own signal.
    void cableFrom(SimOutput* output) {
        output->AddRef();
        std::lock_guard lock(_m);
        if (_cable)
            _cable->Release();
        _cable = output;
    }

    HRESULT EnableVideoInput(BMDDisplayMode mode, BMDPixelFormat format, BMDVideoInputFlags flags) override {
        if (presence::isAway(_card))
            return E_FAIL;
        std::lock_guard lock(_m);
        if (_config.busy)
            return E_ACCESSDENIED;
        if (!modeInfo(mode) || (format != bmdFormat8BitYUV && format != bmdFormat8BitARGB))
            return E_INVALIDARG;
        if (!_enabled) {
            // A fresh start: the script and the first format report begin again.
            _delivered = 0;
            _announce = true;
            _signalMode = _config.signalMode;
            _signalRgb = _config.signalRgb;
            _lostLeft = _wrongLeft = 0;
        }
        _enabled = true;
        _mode = mode;
        _format = format;
        _flags = flags;
        ++_enables;
        return S_OK;
    }

    HRESULT DisableVideoInput() override {
        std::unique_lock lock(_m);
        _enabled = false;
        _streaming = false;
        _cv.notify_all();
        waitIdle(lock);
        return S_OK;
    }

    HRESULT StartStreams() override {
        if (presence::isAway(_card))
            return E_FAIL;
        std::lock_guard lock(_m);
        if (_config.startFails || !_enabled)
            return E_FAIL;
        _streaming = true;
        _nextDue = SteadyClock::now();
        if (!_thread.joinable())
            _thread = std::thread([this] { run(); });
        _cv.notify_all();
        return S_OK;
    }

    HRESULT StopStreams() override {
        std::unique_lock lock(_m);
        _streaming = false;
        _cv.notify_all();
        waitIdle(lock);
        return S_OK;
    }

    HRESULT PauseStreams() override {
        std::unique_lock lock(_m);
        _streaming = false;
        _cv.notify_all();
        waitIdle(lock);
        return S_OK;
    }

    HRESULT FlushStreams() override { return S_OK; }

    HRESULT SetCallback(IDeckLinkInputCallback* callback) override {
        releaseCallback(exchangeCallback(_m, _callback, callback));
        return S_OK;
    }

    bool step(int n) {
        std::unique_lock lock(_m);
        if (!_config.manual || !_streaming || n <= 0)
            return false;
        _stepsLeft += std::uint64_t(n);
        _cv.notify_all();
        // A pause inside a callback (a format change re-enabling the input) is no stop.
        _cv.wait(lock, [&] { return _stepsLeft == 0 || (!_streaming && !_inCallback); });
        const bool done = _stepsLeft == 0;
        _stepsLeft = 0;
        return done;
    }

    // One opener at a time holds the input, as with a real card: from its first enable until it
    // disables the input or lets go of it. Each opener has a handle of its own (SimInputHandle).
    bool claim(const void* opener) {
        std::lock_guard lock(_m);
        if (_owner && _owner != opener)
            return false;
        _owner = opener;
        return true;
    }
    bool owns(const void* opener) {
        std::lock_guard lock(_m);
        return _owner == opener;
    }
    void letGo(const void* opener) {
        std::lock_guard lock(_m);
        if (_owner == opener)
            _owner = nullptr;
    }
    bool enabled() {
        std::lock_guard lock(_m);
        return _enabled;
    }

    InputSnapshot snapshot() {
        std::lock_guard lock(_m);
        InputSnapshot s;
        s.enabled = _enabled;
        s.streaming = _streaming;
        s.callbackSet = _callback != nullptr;
        s.mode = _mode;
        s.pixelFormat = _format;
        s.flags = _flags;
        s.framesDelivered = _delivered;
        s.enables = _enables;
        return s;
    }

private:
    ~SimInput() override {
        // The driver keeps its inputs for the life of the process, so this only runs if that
        // changes; the thread must not outlive the object.
        {
            std::lock_guard lock(_m);
            _quit = true;
            _cv.notify_all();
        }
        if (_thread.joinable() && _thread.get_id() != std::this_thread::get_id())
            _thread.join();
        else if (_thread.joinable())
            _thread.detach();
        if (_cable)
            _cable->Release();
    }

    const ModeInfo* signalMode() const { return _cabledMode ? _cabledMode : _signalMode; }

    bool onOwnThread() const { return _thread.joinable() && _thread.get_id() == std::this_thread::get_id(); }

    // Waits until no callback runs, unless called from the callback itself.
    void waitIdle(std::unique_lock<std::mutex>& lock) {
        if (!onOwnThread())
            _cv.wait(lock, [&] { return !_inCallback; });
    }

    bool ready() const { return _streaming && _enabled && (!_config.manual || _stepsLeft > 0); }

    // Prepares the frame to deliver now from the enabled mode and format and the signal's state.
    VideoFrame* prepareFrame() {
        const std::uint64_t signalFrame = _signalFrame++;
        const ModeInfo* enabled = modeInfo(_mode);
        if (_wrongLeft > 0) {
            --_wrongLeft;
            return frameFor(_wrong, enabled, bmdFormat10BitYUV, 0, false);
        }
        const bool lost = _lostLeft > 0 || !signalMode();
        if (_lostLeft > 0)
            --_lostLeft;
        // Without a signal, or before the input follows the signal's format, the card gives
        // frames without a picture.
        if (lost || signalMode() != enabled || (_signalRgb != (_format == bmdFormat8BitARGB)))
            return frameFor(_blank, enabled, bmdFormat8BitYUV, bmdFrameHasNoInputSource, false);
        VideoFrame* frame = frameFor(_picture, enabled, _format, 0, true);
        if (_cabledMode) {
            _cable->readLastFrame([&](const std::uint8_t* bytes, std::int32_t w, std::int32_t h, std::int32_t rowBytes,
                                      BMDPixelFormat format) {
                if (w == enabled->width && h == enabled->height)
                    cableToInput(bytes, rowBytes, format, frame->bytes().data(), std::int32_t(frame->GetRowBytes()),
                                 _format, w, h);
            });
            _pictureFromCable = true;
            return frame;
        }
        // Back from the cable's picture: the whole test picture is drawn again, not just its strip.
        drawRows(frame->bytes().data(), enabled->width, enabled->height, std::int32_t(frame->GetRowBytes()),
                 _format, signalFrame, _pictureFromCable ? 0 : enabled->height - enabled->height / 8);
        _pictureFromCable = false;
        return frame;
    }

    VideoFrame* frameFor(std::unique_ptr<VideoFrame>& slot, const ModeInfo* mode, BMDPixelFormat format,
                         BMDFrameFlags flags, bool draw) {
        if (!slot || slot->GetWidth() != mode->width || slot->GetHeight() != mode->height ||
            slot->GetPixelFormat() != format) {
            slot = std::make_unique<VideoFrame>(mode->width, mode->height, rowBytesFor(mode->width, format),
                                                format, flags);
            if (draw)
                drawRows(slot->bytes().data(), mode->width, mode->height, std::int32_t(slot->GetRowBytes()),
                         format, 0, 0);
        }
        slot->setFlags(flags);
        return slot.get();
    }

    void run() {
        std::unique_lock lock(_m);
        while (true) {
            _cv.wait(lock, [&] { return _quit || ready(); });
            if (_quit)
                return;
            if (!_config.manual) {
                if (_nextDue < SteadyClock::now() - std::chrono::milliseconds(100))
                    _nextDue = SteadyClock::now(); // fell far behind (paused): do not catch up
                const auto due = _nextDue;
                if (_cv.wait_until(lock, due, [&] { return _quit || !ready(); }))
                    continue;
                _nextDue = due + framePeriod(signalMode() ? signalMode() : modeInfo(_mode));
            }

            // The script speaks in frames since the input was enabled.
            for (const ScriptEvent& e : _config.script) {
                if (e.after != _delivered)
                    continue;
                _lostLeft += e.loseSignal;
                _wrongLeft += e.wrongFormat;
                if (e.unplugMs)
                    presence::takeAway(_card, std::chrono::milliseconds(e.unplugMs));
                if (e.mode) {
                    _signalMode = e.mode;
                    _signalRgb = e.rgb;
                    _announce = true;
                }
            }
            IDeckLinkInputCallback* cb = _callback;
            if (cb)
                cb->AddRef();
            _inCallback = true;

            // The cabled output starting, stopping or changing its mode changes the signal.
            if (const ModeInfo* cabled = _cable ? _cable->playingMode() : nullptr; cabled != _cabledMode) {
                _cabledMode = cabled;
                _announce = true;
            }
            // A card that is away delivers nothing at all, not even frames without a picture.
            const bool away = presence::isAway(_card);
            const bool announce = !away && _announce && signalMode() && _lostLeft == 0 &&
                                  (_flags & bmdVideoInputEnableFormatDetection);
            if (announce && cb) {
                _announce = false;
                auto* mode = new SimDisplayMode(signalMode());
                const BMDDetectedVideoInputFormatFlags detected =
                    _signalRgb ? bmdDetectedVideoInputRGB444 : bmdDetectedVideoInputYCbCr422;
                lock.unlock();
                cb->VideoInputFormatChanged(bmdVideoInputDisplayModeChanged | bmdVideoInputColorspaceChanged, mode,
                                            detected);
                mode->Release();
                lock.lock();
            }
            if (!away && _streaming && _enabled && modeInfo(_mode)) {
                VideoFrame* frame = prepareFrame();
                lock.unlock();
                if (cb)
                    cb->VideoInputFrameArrived(frame, nullptr);
                lock.lock();
            }
            ++_delivered;
            if (_stepsLeft > 0)
                --_stepsLeft;
            _inCallback = false;
            _cv.notify_all();
            if (cb) {
                lock.unlock();
                cb->Release();
                lock.lock();
            }
        }
    }

    const InputConfig _config;
    std::mutex _m;
    std::condition_variable _cv;
    std::thread _thread;
    IDeckLinkInputCallback* _callback = nullptr;
    const void* _owner = nullptr;
    bool _enabled = false;
    bool _streaming = false;
    bool _inCallback = false;
    bool _quit = false;
    bool _announce = false;
    BMDDisplayMode _mode = 0;
    BMDPixelFormat _format = 0;
    BMDVideoInputFlags _flags = 0;
    const ModeInfo* _signalMode = nullptr;
    bool _signalRgb = false;
    SimOutput* _cable = nullptr;            // the output cabled to this input (a reference held)
    const ModeInfo* _cabledMode = nullptr;  // the cabled output's mode while it plays
    bool _pictureFromCable = false;         // _picture holds what the cable carried
    std::uint64_t _delivered = 0;
    // The number of the signal's next frame, which the test picture shows. Unlike _delivered it
    // runs on across enables, as a real source runs whoever opens the input: a picture counted
    // from each open would show the same first frames to every new viewer, the same still picture
    // to every snapshot.
    std::uint64_t _signalFrame = 0;
    std::uint64_t _enables = 0;
    std::uint64_t _lostLeft = 0;
    std::uint64_t _wrongLeft = 0;
    std::uint64_t _stepsLeft = 0;
    SteadyClock::time_point _nextDue;
    std::unique_ptr<VideoFrame> _picture, _blank, _wrong;
    const void* _card = nullptr; // its card's presence key, set before any use
};

// What one opener of an input gets: its calls reach the shared input only while it holds it, so a
// second opener finds the input busy and cannot stop or reconfigure the first one's capture.
class SimInputHandle final : public RefCounted<IDeckLinkInput> {
public:
    explicit SimInputHandle(SimInput* input) : _input(input) { _input->AddRef(); }

    HRESULT QueryInterface(REFIID iid, void** out) override { return answerAs(IID_IDeckLinkInput, iid, out); }

    HRESULT EnableVideoInput(BMDDisplayMode mode, BMDPixelFormat format, BMDVideoInputFlags flags) override {
        if (!_input->claim(this))
            return E_ACCESSDENIED;
        const HRESULT result = _input->EnableVideoInput(mode, format, flags);
        if (result == S_OK) {
            std::lock_guard lock(_m);
            _input->SetCallback(_callback);
        } else if (!_input->enabled()) {
            _input->letGo(this);
        }
        return result;
    }

    HRESULT DisableVideoInput() override {
        if (!_input->owns(this))
            return E_ACCESSDENIED;
        const HRESULT result = _input->DisableVideoInput();
        _input->SetCallback(nullptr);
        _input->letGo(this);
        return result;
    }

    HRESULT StartStreams() override { return _input->owns(this) ? _input->StartStreams() : E_ACCESSDENIED; }
    HRESULT StopStreams() override { return _input->owns(this) ? _input->StopStreams() : E_ACCESSDENIED; }
    HRESULT PauseStreams() override { return _input->owns(this) ? _input->PauseStreams() : E_ACCESSDENIED; }
    HRESULT FlushStreams() override { return _input->owns(this) ? _input->FlushStreams() : E_ACCESSDENIED; }

    HRESULT SetCallback(IDeckLinkInputCallback* callback) override {
        releaseCallback(exchangeCallback(_m, _callback, callback, [&] {
            if (_input->owns(this))
                _input->SetCallback(callback);
        }));
        return S_OK;
    }

private:
    ~SimInputHandle() override {
        // An opener that goes away without disabling the input frees it, as a closing app does.
        if (_input->owns(this)) {
            _input->StopStreams();
            DisableVideoInput();
        }
        if (_callback)
            _callback->Release();
        _input->Release();
    }

    SimInput* const _input;
    std::mutex _m;
    IDeckLinkInputCallback* _callback = nullptr;
};

// ---- Card, iterator, information -------------------------------------------------------------------

class SimCard final : public RefCounted<IDeckLink> {
public:
    SimCard(std::optional<std::string> name, std::optional<std::string> model, SimOutput* output, SimInput* input)
        : _name(std::move(name)), _model(std::move(model)), _output(output), _input(input) {
        if (_output)
            _output->belongsTo(this);
        if (_input)
            _input->belongsTo(this);
    }

    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (!out)
            return E_INVALIDARG;
        *out = nullptr;
        if (iid == IID_IUnknown) {
            AddRef();
            *out = static_cast<IDeckLink*>(this);
            return S_OK;
        }
        if (iid == IID_IDeckLinkOutput && _output)
            return _output->QueryInterface(iid, out);
        if (iid == IID_IDeckLinkInput && _input) {
            *out = static_cast<IDeckLinkInput*>(new SimInputHandle(_input));
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    HRESULT GetModelName(const char** out) override { return give(_model, out); }
    HRESULT GetDisplayName(const char** out) override { return give(_name, out); }

    const std::optional<std::string>& name() const { return _name; }
    SimOutput* output() const { return _output; }
    SimInput* input() const { return _input; }

private:
    ~SimCard() override {
        if (_output)
            _output->Release();
        if (_input)
            _input->Release();
    }
    static HRESULT give(const std::optional<std::string>& text, const char** out) {
        if (!out)
            return E_INVALIDARG;
        *out = nullptr;
        if (!text)
            return E_FAIL;
        *out = copyString(*text);
        return *out ? S_OK : E_OUTOFMEMORY;
    }
    const std::optional<std::string> _name, _model;
    SimOutput* const _output;
    SimInput* const _input;
};

class SimIterator final : public RefCounted<IDeckLinkIterator> {
public:
    explicit SimIterator(const std::vector<SimCard*>& cards) : _cards(cards) {
        for (SimCard* c : _cards)
            c->AddRef();
    }
    HRESULT QueryInterface(REFIID, void** out) override {
        if (out)
            *out = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT Next(IDeckLink** out) override {
        if (!out)
            return E_INVALIDARG;
        while (_pos < _cards.size() && presence::isAway(_cards[_pos]))
            ++_pos; // unplugged: not on the list
        if (_pos >= _cards.size()) {
            *out = nullptr;
            return S_FALSE;
        }
        SimCard* card = _cards[_pos++];
        card->AddRef();
        *out = card;
        return S_OK;
    }

private:
    ~SimIterator() override {
        for (SimCard* c : _cards)
            c->Release();
    }
    std::vector<SimCard*> _cards;
    std::size_t _pos = 0;
};

class SimInformation final : public RefCounted<IDeckLinkAPIInformation> {
public:
    explicit SimInformation(std::optional<std::string> version) : _version(std::move(version)) {}
    HRESULT QueryInterface(REFIID, void** out) override {
        if (out)
            *out = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT GetString(BMDDeckLinkAPIInformationID id, const char** value) override {
        if (!value)
            return E_INVALIDARG;
        *value = nullptr;
        if (id != BMDDeckLinkAPIVersion || !_version)
            return E_FAIL;
        *value = copyString(*_version);
        return *value ? S_OK : E_OUTOFMEMORY;
    }

private:
    const std::optional<std::string> _version;
};

// ---- Description -----------------------------------------------------------------------------------

BMDPixelFormat parseOutputFormat(const std::string& s) {
    if (s == "BGRA")
        return bmdFormat8BitBGRA;
    if (s == "ARGB")
        return bmdFormat8BitARGB;
    return 0;
}

std::uint64_t count(const JsonValue& v);

OutputConfig parseOutput(const JsonValue& v) {
    OutputConfig c;
    for (const auto& [name, formats] : v["modes"].object()) {
        const ModeInfo* info = modeInfo(name);
        if (!info)
            continue;
        auto& set = c.modes[info->code];
        for (const JsonValue& f : formats.array())
            if (const BMDPixelFormat pf = parseOutputFormat(f.toString()))
                set.insert(pf);
    }
    if (v.has("modes") && c.modes.empty())
        c.modes[0] = {}; // modes given but none usable: supports nothing
    c.busy = v["busy"].toBool(false);
    c.modeInfo = v["modeInfo"].toBool(true);
    c.frameLimit = std::int64_t(v["frameLimit"].toNumber(-1));
    c.rejectFrames = v["rejectFrames"].toBool(false);
    c.pace = v["pace"].toBool(true);
    c.keepLastFrame = v["keepLastFrame"].toBool(true);
    for (const JsonValue& e : v["script"].array())
        if (const std::uint64_t ms = count(e["unplugMs"]))
            c.unplugs.emplace_back(count(e["after"]), ms);
    return c;
}

std::uint64_t count(const JsonValue& v) {
    const double d = v.toNumber(0);
    return d > 0 && d < 1e15 ? std::uint64_t(d) : 0;
}

InputConfig parseInput(const JsonValue& v) {
    InputConfig c;
    const JsonValue& signal = v["signal"];
    if (signal.isString() && signal.toString() == "none") {
        c.signalMode = nullptr;
    } else {
        c.signalMode = modeInfo(signal["mode"].toString("1080p5994"));
        if (!c.signalMode)
            c.signalMode = modeInfo(bmdModeHD1080p5994);
        c.signalRgb = signal["format"].toString("yuv") == "rgb";
    }
    c.busy = v["busy"].toBool(false);
    c.startFails = v["startFails"].toBool(false);
    c.manual = v["timing"].toString("realtime") == "manual";
    for (const JsonValue& e : v["script"].array()) {
        ScriptEvent ev;
        ev.after = count(e["after"]);
        ev.loseSignal = count(e["loseSignal"]);
        ev.wrongFormat = count(e["wrongFormat"]);
        ev.unplugMs = count(e["unplugMs"]);
        if (e.has("mode") || e.has("format")) {
            ev.mode = modeInfo(e["mode"].toString("1080p5994"));
            if (!ev.mode)
                continue;
            ev.rgb = e["format"].toString("yuv") == "rgb";
        }
        c.script.push_back(ev);
    }
    return c;
}

std::optional<std::string> optionalString(const JsonValue& v) {
    if (v.isString())
        return v.toString();
    return std::nullopt;
}

// One loaded description: its cards live as long as the process, so that inputs and outputs keep
// their state (busy, streaming) across iterators, as a real driver's do.
struct Description {
    bool valid = false;
    std::optional<std::string> version;
    std::vector<SimCard*> cards;
};

Description load(const std::string& path) {
    Description d;
    // Read through a descriptor that is closed on exec from the start (a file stream's is not),
    // so a child started meanwhile by another thread inherits nothing.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return d;
    std::string text;
    char buf[16384];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0)
            text.append(buf, std::size_t(n));
    }
    ::close(fd);
    if (n < 0)
        return d;
    std::string error;
    const JsonValue root = parseJson(text, &error);
    if (!root.isObject())
        return d;
    d.valid = true;
    d.version = optionalString(root["driverVersion"]);
    for (const JsonValue& c : root["cards"].array()) {
        if (!c.isObject())
            continue;
        SimOutput* output = c["output"].isObject() ? new SimOutput(parseOutput(c["output"])) : nullptr;
        SimInput* input = c["input"].isObject() ? new SimInput(parseInput(c["input"])) : nullptr;
        d.cards.push_back(new SimCard(optionalString(c["name"]), optionalString(c["model"]), output, input));
    }
    const auto named = [&](const JsonValue& name) -> SimCard* {
        for (SimCard* c : d.cards)
            if (name.isString() && c->name() == name.toString())
                return c;
        return nullptr;
    };
    for (const JsonValue& cable : root["cables"].array()) {
        SimCard* from = named(cable["from"]);
        SimCard* to = named(cable["to"]);
        if (from && from->output() && to && to->input())
            to->input()->cableFrom(from->output());
    }
    return d;
}

std::mutex gDriverLock;

// Never destroyed: card threads may still run while the process exits.
std::map<std::string, Description>& descriptions() {
    static auto* map = new std::map<std::string, Description>();
    return *map;
}

const Description& description(const std::string& path) {
    std::lock_guard lock(gDriverLock);
    auto& map = descriptions();
    auto it = map.find(path);
    if (it == map.end())
        it = map.emplace(path, load(path)).first;
    return it->second;
}

const Description* currentDescription() {
    const char* path = std::getenv("QX_DECKLINK_SIM");
    if (!path || !*path)
        return nullptr;
    const Description& d = description(path);
    return d.valid ? &d : nullptr;
}

SimCard* findCard(const std::string& name) {
    const Description* d = currentDescription();
    if (!d)
        return nullptr;
    for (SimCard* c : d->cards)
        if (c->name() && *c->name() == name)
            return c;
    return nullptr;
}

} // namespace

const ModeInfo* modeInfo(BMDDisplayMode code) {
    for (const ModeInfo& m : kModes)
        if (m.code == code)
            return &m;
    return nullptr;
}

const ModeInfo* modeInfo(const std::string& name) {
    for (const ModeInfo& m : kModes)
        if (name == m.name)
            return &m;
    return nullptr;
}

IDeckLinkIterator* createIterator(const char* path) {
    const Description& d = description(path);
    return d.valid ? new SimIterator(d.cards) : nullptr;
}

IDeckLinkAPIInformation* createAPIInformation(const char* path) {
    const Description& d = description(path);
    return d.valid ? new SimInformation(d.version) : nullptr;
}

std::optional<OutputSnapshot> outputSnapshot(const std::string& cardName) {
    SimCard* c = findCard(cardName);
    if (!c || !c->output())
        return std::nullopt;
    return c->output()->snapshot();
}

std::optional<InputSnapshot> inputSnapshot(const std::string& cardName) {
    SimCard* c = findCard(cardName);
    if (!c || !c->input())
        return std::nullopt;
    return c->input()->snapshot();
}

std::optional<RefCounts> refCounts(const std::string& cardName) {
    SimCard* c = findCard(cardName);
    if (!c)
        return std::nullopt;
    RefCounts r;
    r.card = c->refs();
    r.output = c->output() ? c->output()->refs() : 0;
    r.input = c->input() ? c->input()->refs() : 0;
    return r;
}

bool takeAway(const std::string& cardName) {
    SimCard* c = findCard(cardName);
    if (c)
        presence::takeAway(c);
    return c != nullptr;
}

bool bringBack(const std::string& cardName) {
    SimCard* c = findCard(cardName);
    if (c)
        presence::bringBack(c);
    return c != nullptr;
}

bool step(const std::string& cardName, int n) {
    SimCard* c = findCard(cardName);
    return c && c->input() && c->input()->step(n);
}

void drawTestPicture(std::uint8_t* bytes, std::int32_t width, std::int32_t height, std::int32_t rowBytes,
                     BMDPixelFormat format, std::uint64_t frame) {
    drawRows(bytes, width, height, rowBytes, format, frame, 0);
}

VideoFrame::VideoFrame(std::int32_t width, std::int32_t height, std::int32_t rowBytes, BMDPixelFormat format,
                       BMDFrameFlags flags)
    : _w(width), _h(height), _rowBytes(rowBytes), _format(format), _flags(flags),
      _bytes(std::size_t(std::max(0, rowBytes)) * std::size_t(std::max(0, height))) {}

HRESULT VideoFrame::QueryInterface(REFIID, void** out) {
    if (out)
        *out = nullptr;
    return E_NOINTERFACE;
}

HRESULT VideoFrame::GetBytes(void** buffer) {
    if (!buffer)
        return E_INVALIDARG;
    *buffer = _available ? _bytes.data() : nullptr;
    return _available ? S_OK : E_FAIL;
}

} // namespace qx::decklink::sim
