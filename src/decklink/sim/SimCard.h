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

} // namespace qx::decklink::sim
