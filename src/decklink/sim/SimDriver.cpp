/*
 * Answers the driver-wide questions: which cards exist, which API version is reported and which
 * display modes are known. The entry points build an iterator or a version object from the cached
 * description of a given path. The inspection and control functions instead look a card up by name
 * in the environment's description and pass the call to its output, input or presence state. Both
 * routes reach the same card objects when the paths are equal.
 */
#include "decklink/sim/SimDriver.h"

#include "decklink/sim/SimCard.h"
#include "decklink/sim/SimDescription.h"
#include "decklink/sim/SimEntry.h"
#include "decklink/sim/SimInternal.h"
#include "decklink/sim/SimPresence.h"

#include <cstdlib>
#include <cstring>

namespace qx::decklink::sim {

namespace {

// Frames per second are scale / duration: 60000 / 1001 is about 59.94. Interlaced modes count
// whole frames, so 1080i50 has 25000 / 1000 = 25. Lookups return pointers into this table, so they
// stay valid and two pointers are equal exactly when the modes are; SimInput compares modes that
// way.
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

// Walks a copy of the card list and holds a reference to each card until it is destroyed.
class SimIterator final : public RefCounted<IDeckLinkIterator> {
public:
    explicit SimIterator(const std::vector<SimCard*>& cards) : cards_(cards) {
        for (SimCard* c : cards_)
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
        // Presence is checked at each call, not when the iterator is made. A card passed over here
        // is not revisited, even if it comes back before the walk ends.
        while (pos_ < cards_.size() && presence::isAway(cards_[pos_]))
            ++pos_; // unplugged: not on the list
        if (pos_ >= cards_.size()) {
            *out = nullptr;
            return S_FALSE;
        }
        SimCard* card = cards_[pos_++];
        // This reference is the caller's, separate from the iterator's own, so the card may be
        // used after the iterator is released.
        card->AddRef();
        *out = card;
        return S_OK;
    }

private:
    ~SimIterator() override {
        for (SimCard* c : cards_)
            c->Release();
    }
    std::vector<SimCard*> cards_;
    std::size_t pos_ = 0;
};

class SimInformation final : public RefCounted<IDeckLinkAPIInformation> {
public:
    explicit SimInformation(std::optional<std::string> version) : version_(std::move(version)) {}
    HRESULT QueryInterface(REFIID, void** out) override {
        if (out)
            *out = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT GetString(BMDDeckLinkAPIInformationID id, const char** value) override {
        if (!value)
            return E_INVALIDARG;
        *value = nullptr;
        // Only the API version can be asked for, and it fails when the description gives none.
        if (id != BMDDeckLinkAPIVersion || !version_)
            return E_FAIL;
        *value = copyString(*version_);
        return *value ? S_OK : E_OUTOFMEMORY;
    }

private:
    const std::optional<std::string> version_;
};

// Returns a borrowed pointer with no added reference, which works because loaded cards are kept
// for the life of the process.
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

// For 1080p5994 this is 1001 / 60000 s, about 16.68 ms. An unknown mode or a scale of zero or less
// gives 16 ms, so there is no division by zero.
SteadyClock::duration framePeriod(const ModeInfo* m) {
    if (!m || m->scale <= 0)
        return std::chrono::milliseconds(16);
    return std::chrono::duration_cast<SteadyClock::duration>(
        std::chrono::duration<double>(double(m->duration) / double(m->scale)));
}

// Allocates with malloc, so the receiver must use free, not delete. The extra byte holds the
// terminator; null means out of memory.
char* copyString(const std::string& s) {
    char* out = static_cast<char*>(std::malloc(s.size() + 1));
    if (out)
        std::memcpy(out, s.c_str(), s.size() + 1);
    return out;
}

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

// The lookup adds no references, so it does not disturb the counts. They are read one after
// another and may shift in between while other threads run.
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

// The result tells whether the card was found, not whether its presence changed.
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

// Blocks until the input has handled the frames. The description's lock is already released by
// then, so other lookups can go on.
bool step(const std::string& cardName, int n) {
    SimCard* c = findCard(cardName);
    return c && c->input() && c->input()->step(n);
}

} // namespace qx::decklink::sim
