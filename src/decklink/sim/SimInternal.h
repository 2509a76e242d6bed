#pragma once

// What the parts of the virtual driver share among themselves, not with its users.

#include "decklink/sdk/DeckLinkAPI.h"
#include "decklink/sim/SimDriver.h"

#include <atomic>
#include <chrono>
#include <string>

namespace qx::decklink::sim {

using SteadyClock = std::chrono::steady_clock;

SteadyClock::duration framePeriod(const ModeInfo* m);

char* copyString(const std::string& s);

// Reference counting shared by every driver object.
template <class Interface>
class RefCounted : public Interface {
public:
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        const ULONG left = --refs_;
        if (left == 0)
            delete this;
        return left;
    }
    ULONG refs() const { return refs_.load(); }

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
    std::atomic<ULONG> refs_{1};
};

// ---- Display mode --------------------------------------------------------------------------------

class SimDisplayMode final : public RefCounted<IDeckLinkDisplayMode> {
public:
    explicit SimDisplayMode(const ModeInfo* info) : info_(info) {}
    HRESULT QueryInterface(REFIID, void** out) override {
        if (out)
            *out = nullptr;
        return E_NOINTERFACE;
    }
    long GetWidth() override { return info_->width; }
    long GetHeight() override { return info_->height; }
    HRESULT GetFrameRate(BMDTimeValue* duration, BMDTimeScale* scale) override {
        if (duration)
            *duration = info_->duration;
        if (scale)
            *scale = info_->scale;
        return S_OK;
    }
    BMDDisplayMode GetDisplayMode() override { return info_->code; }

private:
    const ModeInfo* info_;
};

} // namespace qx::decklink::sim
