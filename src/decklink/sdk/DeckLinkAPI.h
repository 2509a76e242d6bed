#pragma once

// Our own declarations of the DeckLink card API: only what the card wrappers call. The names,
// argument lists and reference-counting rules follow the published API, so a build against the
// vendor's SDK can swap this header (and DeckLinkDispatch.cpp) for the vendor's own.
//
// Reference counting: every interface pointer handed out (by Next, QueryInterface,
// GetDisplayMode, CreateVideoFrame, the entry points) carries one reference that the caller gives
// back with Release(). Strings handed out by Get*Name / GetString are heap copies the caller
// gives back with DeckLinkFreeString().

#include <cstdint>

using HRESULT = std::int32_t;
using ULONG = std::uint32_t;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80000004u);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80000003u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x80000002u);
constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005u);

// A 16-byte interface identifier.
struct DeckLinkIID {
    std::uint8_t bytes[16];
    friend bool operator==(const DeckLinkIID&, const DeckLinkIID&) = default;
};
using REFIID = DeckLinkIID;

constexpr std::uint32_t DeckLinkFourCC(const char (&c)[5]) {
    return (std::uint32_t(std::uint8_t(c[0])) << 24) | (std::uint32_t(std::uint8_t(c[1])) << 16) |
           (std::uint32_t(std::uint8_t(c[2])) << 8) | std::uint32_t(std::uint8_t(c[3]));
}

using BMDDisplayMode = std::uint32_t;
using BMDPixelFormat = std::uint32_t;
using BMDVideoConnection = std::uint32_t;
using BMDVideoOutputConversionMode = std::uint32_t;
using BMDSupportedVideoModeFlags = std::uint32_t;
using BMDVideoOutputFlags = std::uint32_t;
using BMDVideoInputFlags = std::uint32_t;
using BMDFrameFlags = std::uint32_t;
using BMDVideoInputFormatChangedEvents = std::uint32_t;
using BMDDetectedVideoInputFormatFlags = std::uint32_t;
using BMDDeckLinkAPIInformationID = std::uint32_t;
using BMDTimeValue = std::int64_t;
using BMDTimeScale = std::int64_t;

// Display modes.
constexpr BMDDisplayMode bmdModeHD1080p24 = DeckLinkFourCC("24ps");
constexpr BMDDisplayMode bmdModeHD1080p25 = DeckLinkFourCC("Hp25");
constexpr BMDDisplayMode bmdModeHD1080p2997 = DeckLinkFourCC("Hp29");
constexpr BMDDisplayMode bmdModeHD1080p30 = DeckLinkFourCC("Hp30");
constexpr BMDDisplayMode bmdModeHD1080p50 = DeckLinkFourCC("Hp50");
constexpr BMDDisplayMode bmdModeHD1080p5994 = DeckLinkFourCC("Hp59");
constexpr BMDDisplayMode bmdModeHD1080p6000 = DeckLinkFourCC("Hp60");
constexpr BMDDisplayMode bmdModeHD1080i50 = DeckLinkFourCC("Hi50");
constexpr BMDDisplayMode bmdModeHD1080i5994 = DeckLinkFourCC("Hi59");
constexpr BMDDisplayMode bmdModeHD720p5994 = DeckLinkFourCC("hp59");
constexpr BMDDisplayMode bmdMode4K2160p5994 = DeckLinkFourCC("4k59");

// Pixel formats.
constexpr BMDPixelFormat bmdFormat8BitYUV = DeckLinkFourCC("2vuy");
constexpr BMDPixelFormat bmdFormat10BitYUV = DeckLinkFourCC("v210");
constexpr BMDPixelFormat bmdFormat8BitARGB = 32;
constexpr BMDPixelFormat bmdFormat8BitBGRA = DeckLinkFourCC("BGRA");

constexpr BMDVideoConnection bmdVideoConnectionUnspecified = 0;
constexpr BMDVideoOutputConversionMode bmdNoVideoOutputConversion = DeckLinkFourCC("none");
constexpr BMDSupportedVideoModeFlags bmdSupportedVideoModeDefault = 0;
constexpr BMDVideoOutputFlags bmdVideoOutputFlagDefault = 0;
constexpr BMDFrameFlags bmdFrameFlagDefault = 0;
constexpr BMDFrameFlags bmdFrameHasNoInputSource = 1u << 31;
constexpr BMDVideoInputFlags bmdVideoInputFlagDefault = 0;
constexpr BMDVideoInputFlags bmdVideoInputEnableFormatDetection = 1;

constexpr BMDVideoInputFormatChangedEvents bmdVideoInputDisplayModeChanged = 1;
constexpr BMDVideoInputFormatChangedEvents bmdVideoInputFieldDominanceChanged = 2;
constexpr BMDVideoInputFormatChangedEvents bmdVideoInputColorspaceChanged = 4;

constexpr BMDDetectedVideoInputFormatFlags bmdDetectedVideoInputYCbCr422 = 1;
constexpr BMDDetectedVideoInputFormatFlags bmdDetectedVideoInputRGB444 = 2;

constexpr BMDDeckLinkAPIInformationID BMDDeckLinkAPIVersion = DeckLinkFourCC("vers");

// Interface identifiers. The input's is the published one; the others identify the same
// interfaces within this declaration set and the virtual driver.
constexpr DeckLinkIID IID_IUnknown = {
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr DeckLinkIID IID_IDeckLinkInput = {
    {0xC2, 0x1C, 0xDB, 0x6E, 0xF4, 0x14, 0x46, 0xE4, 0xA6, 0x36, 0x80, 0xA5, 0x66, 0xE0, 0xED, 0x37}};
constexpr DeckLinkIID IID_IDeckLinkOutput = {
    {0x51, 0x78, 0x0A, 0x1D, 0x3E, 0x62, 0x4C, 0x0B, 0x9A, 0x24, 0x6F, 0x0E, 0x51, 0x7D, 0x08, 0x01}};
constexpr DeckLinkIID IID_IDeckLinkInputCallback = {
    {0x51, 0x78, 0x0A, 0x1D, 0x3E, 0x62, 0x4C, 0x0B, 0x9A, 0x24, 0x6F, 0x0E, 0x51, 0x7D, 0x08, 0x02}};

// Interfaces end with a protected virtual destructor of their own, so that it comes last in the
// table of virtual functions (after QueryInterface, AddRef, Release and the interface's own
// operations) and nobody deletes an interface except through Release.
class IUnknown {
public:
    virtual HRESULT QueryInterface(REFIID iid, void** out) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};

class IDeckLinkDisplayMode : public IUnknown {
public:
    virtual long GetWidth() = 0;
    virtual long GetHeight() = 0;
    virtual HRESULT GetFrameRate(BMDTimeValue* frameDuration, BMDTimeScale* timeScale) = 0;
    virtual BMDDisplayMode GetDisplayMode() = 0;

protected:
    virtual ~IDeckLinkDisplayMode() = default;
};

class IDeckLinkVideoFrame : public IUnknown {
public:
    virtual long GetWidth() = 0;
    virtual long GetHeight() = 0;
    virtual long GetRowBytes() = 0;
    virtual BMDPixelFormat GetPixelFormat() = 0;
    virtual BMDFrameFlags GetFlags() = 0;
    virtual HRESULT GetBytes(void** buffer) = 0;

protected:
    virtual ~IDeckLinkVideoFrame() = default;
};

class IDeckLinkMutableVideoFrame : public IDeckLinkVideoFrame {
protected:
    ~IDeckLinkMutableVideoFrame() override = default;
};

class IDeckLinkVideoInputFrame : public IDeckLinkVideoFrame {
protected:
    ~IDeckLinkVideoInputFrame() override = default;
};

// Audio is never enabled; the packet type only appears in the callback's signature.
class IDeckLinkAudioInputPacket : public IUnknown {
protected:
    virtual ~IDeckLinkAudioInputPacket() = default;
};

class IDeckLinkInputCallback : public IUnknown {
public:
    virtual HRESULT VideoInputFormatChanged(BMDVideoInputFormatChangedEvents events,
                                            IDeckLinkDisplayMode* newMode,
                                            BMDDetectedVideoInputFormatFlags detected) = 0;
    virtual HRESULT VideoInputFrameArrived(IDeckLinkVideoInputFrame* videoFrame,
                                           IDeckLinkAudioInputPacket* audioPacket) = 0;

protected:
    virtual ~IDeckLinkInputCallback() = default;
};

class IDeckLinkOutput : public IUnknown {
public:
    virtual HRESULT DoesSupportVideoMode(BMDVideoConnection connection, BMDDisplayMode requestedMode,
                                         BMDPixelFormat requestedPixelFormat,
                                         BMDVideoOutputConversionMode conversionMode,
                                         BMDSupportedVideoModeFlags flags, BMDDisplayMode* actualMode,
                                         bool* supported) = 0;
    virtual HRESULT GetDisplayMode(BMDDisplayMode displayMode, IDeckLinkDisplayMode** resultMode) = 0;
    virtual HRESULT EnableVideoOutput(BMDDisplayMode displayMode, BMDVideoOutputFlags flags) = 0;
    virtual HRESULT DisableVideoOutput() = 0;
    virtual HRESULT CreateVideoFrame(std::int32_t width, std::int32_t height, std::int32_t rowBytes,
                                     BMDPixelFormat pixelFormat, BMDFrameFlags flags,
                                     IDeckLinkMutableVideoFrame** outFrame) = 0;
    // Shows the frame at once; waits for the card.
    virtual HRESULT DisplayVideoFrameSync(IDeckLinkVideoFrame* frame) = 0;

protected:
    virtual ~IDeckLinkOutput() = default;
};

class IDeckLinkInput : public IUnknown {
public:
    virtual HRESULT EnableVideoInput(BMDDisplayMode displayMode, BMDPixelFormat pixelFormat,
                                     BMDVideoInputFlags flags) = 0;
    virtual HRESULT DisableVideoInput() = 0;
    virtual HRESULT StartStreams() = 0;
    // Returns once no callback is running any more (when called from the callback thread itself,
    // it only asks the stream to stop).
    virtual HRESULT StopStreams() = 0;
    virtual HRESULT PauseStreams() = 0;
    virtual HRESULT FlushStreams() = 0;
    virtual HRESULT SetCallback(IDeckLinkInputCallback* callback) = 0;

protected:
    virtual ~IDeckLinkInput() = default;
};

class IDeckLink : public IUnknown {
public:
    virtual HRESULT GetModelName(const char** modelName) = 0;
    virtual HRESULT GetDisplayName(const char** displayName) = 0;

protected:
    virtual ~IDeckLink() = default;
};

class IDeckLinkIterator : public IUnknown {
public:
    // S_OK with one reference while cards remain; S_FALSE (and null) after the last.
    virtual HRESULT Next(IDeckLink** deckLinkInstance) = 0;

protected:
    virtual ~IDeckLinkIterator() = default;
};

class IDeckLinkAPIInformation : public IUnknown {
public:
    virtual HRESULT GetString(BMDDeckLinkAPIInformationID id, const char** value) = 0;

protected:
    virtual ~IDeckLinkAPIInformation() = default;
};

// Entry points. Each returns null when no driver is present: the virtual driver answers when the
// environment variable QX_DECKLINK_SIM names a card description file; otherwise there is none.
IDeckLinkIterator* CreateDeckLinkIteratorInstance();
IDeckLinkAPIInformation* CreateDeckLinkAPIInformationInstance();

// Gives back a string handed out by the API (null is fine).
void DeckLinkFreeString(const char* s);
