/*
 * Opens one card output, readies it for one display mode and shows pictures on it synchronously.
 * Opening goes through card choice, pixel format check, output enabling and frame creation in that
 * order, and a failure at any step hands back whatever was acquired so far through stop. Sending
 * picks the next of three card frames, fills it by copying, scaling or reordering channels, then
 * waits for the card to show it. The card pointers and the frame ring have no lock, so sending and
 * stopping must not overlap; the error text has a mutex and the frame count is atomic.
 */
#include "decklink/QXDeckLinkOutput.h"

#include "decklink/CardList.h"
#include "decklink/DeckLinkText.h"
#include "decklink/DeckLinkTexts.h"
#include "decklink/ImageOps.h"

#include <cstring>

namespace qx {

using decklink::deckLinkTexts;
using decklink::displayName;
using decklink::formatMessage;
using decklink::modelName;

// An answer of S_OK with a null string gives an empty version, while a missing driver or a failed
// query gives nullopt.
std::optional<std::string> QXDeckLinkOutput::driverVersion() {
    IDeckLinkAPIInformation* info = CreateDeckLinkAPIInformationInstance();
    if (!info)
        return std::nullopt;
    const char* text = nullptr;
    std::optional<std::string> result;
    if (info->GetString(BMDDeckLinkAPIVersion, &text) == S_OK)
        result = text ? std::string(text) : std::string();
    // Runs after the text was copied into result; it is also reached with null when the query
    // failed, which the free function accepts.
    DeckLinkFreeString(text);
    info->Release();
    return result;
}

std::vector<QXDeckLinkDevice> QXDeckLinkOutput::devices() {
    return decklink::cardsWith<IDeckLinkOutput>(IID_IDeckLinkOutput);
}

const std::map<std::string, BMDDisplayMode>& QXDeckLinkOutput::modeTable() {
    // A local static is initialised once even when several threads arrive together, so the
    // returned reference stays valid without a lock. With emplace, the first entry wins if a mode
    // name occurs twice.
    static const std::map<std::string, BMDDisplayMode> table = [] {
        std::map<std::string, BMDDisplayMode> byName;
        for (const decklink::NamedDisplayMode& m : decklink::kDisplayModes)
            byName.emplace(m.name, m.mode);
        return byName;
    }();
    return table;
}

std::shared_ptr<QXDeckLinkOutput> QXDeckLinkOutput::initWithName(const std::string& name, std::int64_t index,
                                                                 const std::string& mode, std::string* error) {
    // The constructor is private, so make_shared cannot reach it.
    std::shared_ptr<QXDeckLinkOutput> self(new QXDeckLinkOutput());
    // Shared exit for each failure after this point: stop releases whatever self already owns, so
    // a step must store its pointer in self, or release it, before failing.
    auto fail = [&](const std::string& message) -> std::shared_ptr<QXDeckLinkOutput> {
        if (error)
            *error = message;
        self->stop();
        return nullptr;
    };

    BMDDisplayMode displayMode = bmdModeHD1080p5994;
    const auto& table = modeTable();
    if (const auto found = table.find(mode); found != table.end()) {
        self->_mode = found->first;
        displayMode = found->second;
    } else {
        // mode() reports the mode that was really opened, not the unknown name that was asked for.
        self->_mode = kDefaultMode;
    }

    IDeckLinkIterator* it = CreateDeckLinkIteratorInstance();
    if (!it)
        return fail(deckLinkTexts().notInstalled.utf8);

    IDeckLink* byName = nullptr;
    IDeckLink* byIndex = nullptr;
    std::int64_t countdown = index;
    IDeckLink* card = nullptr;
    // One walk looks for both matches, because a name match later in the list still beats an
    // earlier index match. With index 1, countdown is 1 at the first card and 0 at the second;
    // with -1 it starts below zero and moves further away, so no card matches by index.
    while (it->Next(&card) == S_OK && card) {
        if (!byName && displayName(card) == name) {
            // The extra reference keeps the card alive past the Release at the end of this pass.
            card->AddRef();
            byName = card;
        }
        if (countdown == 0) {
            card->AddRef();
            byIndex = card;
        }
        card->Release();
        card = nullptr;
        --countdown;
    }
    it->Release();

    IDeckLink* chosen = byName ? byName : byIndex;
    if (byName && byIndex)
        byIndex->Release(); // the name won, or both found the same card: keep one reference
    // self takes over the remaining reference here, so later failures release the card through
    // stop.
    self->_device = chosen;
    if (!chosen)
        return fail(formatMessage(deckLinkTexts().outputNotConnected.utf8,
                                  name.empty() ? deckLinkTexts().anOutput.utf8 : name));

    self->_name = displayName(chosen);

    void* out = nullptr;
    // A card without an output interface, such as one that only captures, is turned away here.
    if (chosen->QueryInterface(IID_IDeckLinkOutput, &out) != S_OK || !out)
        return fail(formatMessage(deckLinkTexts().cannotPlayOut.utf8, self->_name));
    self->_output = static_cast<IDeckLinkOutput*>(out);

    // supported starts as false, so a query that fails without writing to it counts as
    // unsupported.
    auto supports = [&](BMDPixelFormat format) {
        BMDDisplayMode actual = 0;
        bool supported = false;
        self->_output->DoesSupportVideoMode(bmdVideoConnectionUnspecified, displayMode, format,
                                            bmdNoVideoOutputConversion, bmdSupportedVideoModeDefault, &actual,
                                            &supported);
        return supported;
    };
    // BGRA comes first because incoming pictures have that layout and can then be copied without
    // reordering; ARGB is the fallback.
    self->_format = bmdFormat8BitBGRA;
    if (!supports(self->_format)) {
        self->_format = bmdFormat8BitARGB;
        if (!supports(self->_format))
            return fail(formatMessage(deckLinkTexts().modeUnsupported.utf8, self->_name, self->_mode));
    }

    IDeckLinkDisplayMode* modeObject = nullptr;
    if (self->_output->GetDisplayMode(displayMode, &modeObject) == S_OK && modeObject) {
        self->_w = std::int32_t(modeObject->GetWidth());
        self->_h = std::int32_t(modeObject->GetHeight());
        modeObject->Release();
    } else {
        self->_w = 1920;
        self->_h = 1080;
    }

    if (self->_output->EnableVideoOutput(displayMode, bmdVideoOutputFlagDefault) != S_OK) {
        // Not enabled by us, so it must not be disabled by stop either.
        self->_output->Release();
        // Null makes stop skip DisableVideoOutput, while the card itself is still released.
        self->_output = nullptr;
        return fail(formatMessage(deckLinkTexts().outputBusy.utf8, self->_name));
    }

    for (auto& frame : self->_frames) {
        if (self->_output->CreateVideoFrame(self->_w, self->_h, self->_w * 4, self->_format, bmdFrameFlagDefault,
                                            &frame) != S_OK ||
            !frame) {
            // Ensures stop does not release a pointer from a failed call; the frames made before
            // it are still released.
            frame = nullptr;
            return fail(deckLinkTexts().noFrames.utf8);
        }
    }

    self->sendBlack();
    return self;
}

QXDeckLinkOutput::~QXDeckLinkOutput() {
    stop();
}

std::optional<std::string> QXDeckLinkOutput::lastError() const {
    std::lock_guard lock(_errorLock);
    return _lastError;
}

void QXDeckLinkOutput::setLastError(std::optional<std::string> text) {
    std::lock_guard lock(_errorLock);
    _lastError = std::move(text);
}

// Each refusal that sets an error leaves framesSent alone, and the next picture shown clears that
// error.
void QXDeckLinkOutput::sendPixelBuffer(const QXPixelBuffer* buffer) {
    if (!buffer || !_output)
        return;
    if (buffer->pixelFormat != kQXPixelFormat32BGRA) {
        setLastError(deckLinkTexts().unexpectedFormat.utf8);
        return;
    }
    // The ring moves 0, 1, 2, 0, so consecutive pictures use different frames. The slot is used up
    // even if the picture is refused further down.
    IDeckLinkMutableVideoFrame* frame = _frames[_next];
    _next = (_next + 1) % 3;
    void* bytes = nullptr;
    if (!frame || frame->GetBytes(&bytes) != S_OK || !bytes)
        return;

    auto* dst = static_cast<std::uint8_t*>(bytes);
    // Matches the row size the frames were created with: 1920 pixels give 7680 bytes.
    const std::size_t dstStride = std::size_t(_w) * 4;
    const bool argb = _format == bmdFormat8BitARGB;
    // The sign tests come first, so the cast of width cannot wrap. A row may be longer than its
    // pixels, as with padding, but not shorter.
    if (!buffer->base || buffer->width <= 0 || buffer->height <= 0 ||
        buffer->bytesPerRow < std::size_t(buffer->width) * 4) {
        setLastError(deckLinkTexts().cannotSizePicture.utf8);
        return;
    }
    if (buffer->width != _w || buffer->height != _h) {
        if (!decklink::scaleBgra(buffer->base, buffer->bytesPerRow, buffer->width, buffer->height, dst, dstStride, _w,
                                 _h, decklink::ScaleQuality::High)) {
            setLastError(deckLinkTexts().cannotSizePicture.utf8);
            return;
        }
        // Scaling left BGRA in the card frame, so the channels are reversed in place: B,G,R,A
        // becomes A,R,G,B.
        if (argb && !decklink::reverseChannels(dst, dstStride, dst, dstStride, _w, _h)) {
            setLastError(deckLinkTexts().cannotSizePicture.utf8);
            return;
        }
    } else if (argb) {
        // At equal size the reordering writes straight into the card frame, with no copy
        // beforehand.
        if (!decklink::reverseChannels(buffer->base, buffer->bytesPerRow, dst, dstStride, _w, _h)) {
            setLastError(deckLinkTexts().cannotSizePicture.utf8);
            return;
        }
    } else {
        decklink::copyRows(buffer->base, buffer->bytesPerRow, dst, dstStride, dstStride, _h);
    }

    if (_output->DisplayVideoFrameSync(frame) == S_OK) {
        _sent.fetch_add(1, std::memory_order_relaxed);
        setLastError(std::nullopt);
    } else {
        setLastError(deckLinkTexts().frameRefused.utf8);
    }
}

// Uses the same ring and counter as pictures, so a freshly opened output already reports one frame
// sent if the card took the black one. It leaves lastError untouched.
void QXDeckLinkOutput::sendBlack() {
    if (!_output)
        return;
    IDeckLinkMutableVideoFrame* frame = _frames[_next];
    _next = (_next + 1) % 3;
    void* bytes = nullptr;
    if (!frame || frame->GetBytes(&bytes) != S_OK || !bytes)
        return;
    // Opaque black: B,G,R,A = 0,0,0,255 or A,R,G,B = 255,0,0,0 in memory.
    const std::uint8_t pixel[4] = {std::uint8_t(_format == bmdFormat8BitARGB ? 255 : 0), 0, 0,
                                   std::uint8_t(_format == bmdFormat8BitARGB ? 0 : 255)};
    auto* dst = static_cast<std::uint8_t*>(bytes);
    const std::size_t count = std::size_t(_w) * std::size_t(_h);
    for (std::size_t i = 0; i < count; ++i)
        std::memcpy(dst + i * 4, pixel, 4);
    if (_output->DisplayVideoFrameSync(frame) == S_OK)
        _sent.fetch_add(1, std::memory_order_relaxed);
}

// Each pointer is nulled after its release, which makes a second call, or the destructor after an
// explicit stop, do nothing. The frames go before the output that made them, and the card goes
// last.
void QXDeckLinkOutput::stop() {
    for (auto& frame : _frames) {
        if (frame) {
            frame->Release();
            frame = nullptr;
        }
    }
    if (_output) {
        _output->DisableVideoOutput();
        _output->Release();
        _output = nullptr;
    }
    if (_device) {
        _device->Release();
        _device = nullptr;
    }
}

// Looks the card up by the display name saved at opening, so it needs no card pointer and still
// works after stop.
bool QXDeckLinkOutput::cardPresent() const {
    return decklink::cardListed(_name);
}

} // namespace qx
