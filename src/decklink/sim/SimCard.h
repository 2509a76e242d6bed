/*
 * Groups an optional output and input behind one reference-counted object and hands them out
 * through QueryInterface. The constructor takes over one reference to each half and the destructor
 * gives it back, so the halves last at least as long as the card. Names go out as fresh copies
 * that the caller must free.
 */
#pragma once

// A card of the virtual driver: its names, and its output and input when it has them.

#include "decklink/sdk/DeckLinkAPI.h"
#include "decklink/sim/SimInput.h"
#include "decklink/sim/SimInternal.h"
#include "decklink/sim/SimOutput.h"

#include <optional>
#include <string>
#include <utility>

namespace qx::decklink::sim {

class SimCard final : public RefCounted<IDeckLink> {
public:
    // Adds no reference of its own: the caller's pointers, fresh from new in load(), become the
    // card's. Either may be null when the card lacks that half.
    SimCard(std::optional<std::string> name, std::optional<std::string> model, SimOutput* output, SimInput* input)
        : name_(std::move(name)), model_(std::move(model)), output_(output), input_(input) {
        if (output_)
            output_->belongsTo(this);
        if (input_)
            input_->belongsTo(this);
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
        if (iid == IID_IDeckLinkOutput && output_)
            return output_->QueryInterface(iid, out);
        // Each query makes a new handle around the one shared input, while an output query goes to
        // the output object itself.
        if (iid == IID_IDeckLinkInput && input_) {
            *out = static_cast<IDeckLinkInput*>(new SimInputHandle(input_));
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    HRESULT GetModelName(const char** out) override { return give(model_, out); }
    HRESULT GetDisplayName(const char** out) override { return give(name_, out); }

    const std::optional<std::string>& name() const { return name_; }
    SimOutput* output() const { return output_; }
    SimInput* input() const { return input_; }

private:
    ~SimCard() override {
        if (output_)
            output_->Release();
        if (input_)
            input_->Release();
    }
    static HRESULT give(const std::optional<std::string>& text, const char** out) {
        if (!out)
            return E_INVALIDARG;
        *out = nullptr;
        // A missing text is a failure, but an empty one still succeeds and yields an empty copy.
        if (!text)
            return E_FAIL;
        *out = copyString(*text);
        return *out ? S_OK : E_OUTOFMEMORY;
    }
    const std::optional<std::string> name_, model_;
    SimOutput* const output_;
    SimInput* const input_;
};

} // namespace qx::decklink::sim
