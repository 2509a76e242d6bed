#pragma once

namespace qx {

// One entry of a room's table of user-visible texts (UTF-8). It has no default: a table that
// leaves an entry out does not compile, so every platform's table names every text.
struct Text {
    constexpr Text(const char* utf8) : utf8(utf8) {}
    constexpr operator const char*() const { return utf8; }
    const char* utf8;
};

} // namespace qx
