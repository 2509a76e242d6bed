#pragma once

// The virtual DeckLink driver: cards described by a JSON file named in QX_DECKLINK_SIM, answering
// the card API (sdk/DeckLinkAPI.h) without hardware. Outputs pace DisplayVideoFrameSync at the
// mode's frame rate and keep the last frame shown; inputs deliver a test picture on one thread of
// their own at the signal's frame rate, and play a script of signal losses and format changes.
//
// Card description:
// {
//   "driverVersion": "12.9",
//   "cards": [
//     { "name": "DeckLink Duo (1)", "model": "DeckLink Duo 2",   // absent: the card has none
//       "output": {                                  // absent: the card cannot play out
//         "modes": { "1080p5994": ["BGRA", "ARGB"], "720p5994": ["ARGB"] },   // absent: all, both
//         "busy": false,            // EnableVideoOutput fails
//         "modeInfo": true,         // false: GetDisplayMode fails
//         "frameLimit": -1,         // CreateVideoFrame fails after this many frames (-1: never)
//         "rejectFrames": false,    // DisplayVideoFrameSync fails
//         "pace": true,             // DisplayVideoFrameSync waits for the next frame time
//         "keepLastFrame": true,    // copy each shown frame for outputSnapshot
//         "script": [               // frames shown since the driver loaded
//           { "after": 300, "unplugMs": 7000 } ] },   // the card goes away for 7 s
//       "input": {                                   // absent: the card cannot take video in
//         "signal": { "mode": "1080p5994", "format": "yuv" | "rgb" },   // "none": no source
//         "busy": false,            // EnableVideoInput fails
//         "startFails": false,      // StartStreams fails
//         "timing": "realtime" | "manual",   // manual: frames only come from step()
//         "script": [               // frame counts since the input was enabled
//           { "after": 120, "loseSignal": 60 },
//           { "after": 200, "mode": "720p5994", "format": "rgb" },
//           { "after": 300, "wrongFormat": 2 },
//           { "after": 400, "unplugMs": 7000 } ] } }   // the card goes away for 7 s
//   ],
//   "cables": [                   // an SDI cable from one card's output to another's input
//     { "from": "DeckLink Mini Monitor 4K", "to": "DeckLink Mini Recorder 4K" } ]
// }
// Mode names are those of QXDeckLinkOutput::modeTable(). Both "output" and "input" may be given.
//
// A cabled input, while the output at the other end is enabled, has that output's mode as its
// signal (a format change when it differs) and receives the frames the output shows, in the input's
// pixel format (4:2:2 Y'CbCr, BT.709 video range, or ARGB as its signal's format says); frames come
// at the input's own pace and repeat the last frame shown. While the output is not enabled, the
// input has its own signal and test picture, as if the cable's far end fell back to a test source.
//
// The test picture: eight vertical bars (kBarColours, left to right) over the top 7/8 of the
// picture; in the bottom 1/8, a black strip in which a white block moves across a track (once
// every 100 frames) and the frame number (modulo 1,000,000) is shown in white seven-segment
// digits at the right end. The frame number is the signal's own: it keeps counting while the
// input is disabled and enabled again, so no two frames of a signal look alike.

#include "decklink/sdk/DeckLinkAPI.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qx::decklink::sim {

struct Rgb {
    std::uint8_t r, g, b;
};
// 75% colour bars: white, yellow, cyan, green, magenta, red, blue, black.
constexpr std::array<Rgb, 8> kBarColours = {{{191, 191, 191},
                                             {191, 191, 0},
                                             {0, 191, 191},
                                             {0, 191, 0},
                                             {191, 0, 191},
                                             {191, 0, 0},
                                             {0, 0, 191},
                                             {0, 0, 0}}};

struct ModeInfo {
    const char* name;
    BMDDisplayMode code;
    std::int32_t width;
    std::int32_t height;
    BMDTimeValue duration;
    BMDTimeScale scale;
};
// Size and frame rate of the display modes the driver knows.
const ModeInfo* modeInfo(BMDDisplayMode code);
const ModeInfo* modeInfo(const std::string& name);

struct OutputSnapshot {
    bool enabled = false;
    BMDDisplayMode mode = 0;
    std::uint64_t framesShown = 0;
    std::int32_t width = 0, height = 0, rowBytes = 0;
    BMDPixelFormat pixelFormat = 0;
    std::vector<std::uint8_t> lastFrame; // the last frame shown (empty when keepLastFrame is off)
    std::int64_t framesAlive = 0;        // video frames made and not yet released
    std::int64_t lastFrameSerial = -1;   // which frame was shown last: 0 for the first one made
};

struct InputSnapshot {
    bool enabled = false;
    bool streaming = false;
    bool callbackSet = false;
    BMDDisplayMode mode = 0;
    BMDPixelFormat pixelFormat = 0;
    BMDVideoInputFlags flags = 0;
    std::uint64_t framesDelivered = 0; // since the input was enabled
    std::uint64_t enables = 0;         // EnableVideoInput calls that succeeded
};

struct RefCounts {
    ULONG card = 0;   // the driver holds one itself
    ULONG output = 0; // likewise, when the card has an output
    ULONG input = 0;  // likewise, when the card has an input
};

// Looks a card up by display name in the description QX_DECKLINK_SIM names (first match).
std::optional<OutputSnapshot> outputSnapshot(const std::string& cardName);
std::optional<InputSnapshot> inputSnapshot(const std::string& cardName);
std::optional<RefCounts> refCounts(const std::string& cardName);

// Unplugs a card (or brings it back): while away it is not on the card list, its input and output
// refuse to start, its input delivers no frames and its output takes none. False for an unknown
// card. A script's "unplugMs" does the same for a while.
bool takeAway(const std::string& cardName);
bool bringBack(const std::string& cardName);

// With manual timing: delivers n frames on the card's thread and returns once they have been
// handled (false when the card has no streaming input).
bool step(const std::string& cardName, int n);

// Fills a frame with the test picture of the signal's frame number `frame` (UYVY 4:2:2, BT.709
// video range, or ARGB or BGRA bytes).
void drawTestPicture(std::uint8_t* bytes, std::int32_t width, std::int32_t height, std::int32_t rowBytes,
                     BMDPixelFormat format, std::uint64_t frame);

// A video frame over bytes of its own, owned by whoever made it (reference counting is a no-op):
// tests hand these straight to an input.
class VideoFrame final : public IDeckLinkVideoInputFrame {
public:
    VideoFrame(std::int32_t width, std::int32_t height, std::int32_t rowBytes, BMDPixelFormat format,
               BMDFrameFlags flags);
    std::vector<std::uint8_t>& bytes() { return bytes_; }
    void setFlags(BMDFrameFlags flags) { flags_ = flags; }
    void setBytesAvailable(bool available) { available_ = available; }

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    long GetWidth() override { return w_; }
    long GetHeight() override { return h_; }
    long GetRowBytes() override { return rowBytes_; }
    BMDPixelFormat GetPixelFormat() override { return format_; }
    BMDFrameFlags GetFlags() override { return flags_; }
    HRESULT GetBytes(void** buffer) override;

private:
    std::int32_t w_, h_, rowBytes_;
    BMDPixelFormat format_;
    BMDFrameFlags flags_;
    bool available_ = true;
    std::vector<std::uint8_t> bytes_;
};

} // namespace qx::decklink::sim
