/*
 * Turns a JSON card description into live card objects and caches the result by path. load() reads
 * and parses the file, builds each card with its output and input, then joins inputs to outputs by
 * cable. description() runs it under one lock and keeps the result, while currentDescription()
 * takes the path from the environment. Unusable values inside the file fall back to defaults or
 * are skipped; an unreadable file or a root that is not an object leaves the description invalid.
 */
#include "decklink/sim/SimDescription.h"

#include "decklink/sim/Json.h"
#include "decklink/sim/SimCard.h"

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

namespace qx::decklink::sim {

namespace {

// Returns 0 for an unknown name, which parseOutput takes as "skip this format".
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
        // The entry is made before its formats are read, so a known mode with an empty list stays
        // in the map with no formats.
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
    // An event without a usable unplugMs is dropped. { "after": 300, "unplugMs": 7000 } becomes
    // the pair (300, 7000).
    for (const JsonValue& e : v["script"].array())
        if (const std::uint64_t ms = count(e["unplugMs"]))
            c.unplugs.emplace_back(count(e["after"]), ms);
    return c;
}

// Reads a whole, non-negative number: 2.7 gives 2, while negative values, NaN, other types and
// anything from 1e15 up give 0. The bounds keep the conversion to an integer in range.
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
        // When "signal" is absent or not an object, its members read as null and these defaults
        // give a 1080p5994 Y'CbCr signal. An unknown mode name ends at the same mode.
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
        // An event with only "format" also sets the mode, to 1080p5994. An unknown mode name drops
        // the whole event, with any loss or unplug it carries.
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
    // A read interrupted by a signal returns -1 with EINTR and is tried again. The loop ends with
    // n at 0 for end of file or below 0 for a real error, in which case the partial text is
    // discarded.
    while ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0)
            text.append(buf, std::size_t(n));
    }
    ::close(fd);
    if (n < 0)
        return d;
    std::string error;
    const JsonValue root = parseJson(text, &error);
    // Covers a parse failure too, since parseJson then returns a null value.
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
    // The first card with the name wins, and a card without a name is never matched.
    const auto named = [&](const JsonValue& name) -> SimCard* {
        for (SimCard* c : d.cards)
            if (name.isString() && c->name() == name.toString())
                return c;
        return nullptr;
    };
    // Runs after all cards exist, so a cable may name cards in any order. One whose ends lack the
    // needed output or input is ignored.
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

} // namespace

// The lock is held through load(), so threads asking for the same path at once get one set of
// cards. The reference stays valid after unlocking because map nodes do not move and no entry is
// erased. A failed load is kept as well, so a file that appears later under that path is not
// picked up.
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

} // namespace qx::decklink::sim
