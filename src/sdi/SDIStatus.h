#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace qx {

// How one SDI copy is doing, as SDIOutput::status reports it; the screens bridge writes it for
// the page.
struct SDIStatus {
    QString device; // the device id, "dl:" + name
    QString mode;
    std::uint64_t frames = 0; // taken by the current sink
    int fps = 0;              // averaged between status calls at least a second apart
    bool on = false;          // a sink and a running capture
    std::optional<QString> error;
};

} // namespace qx
