#pragma once

#include <string>

namespace qx::test {

// Puts this process's C library into a locale that writes numbers with a decimal comma
// (de_DE.UTF-8) for as long as it lives, then back into the locale it found. A machine without
// that locale gets it generated with localedef into a private folder (LOCPATH), so the tests need
// only the locale sources of the `locales` package, not a configured system locale.
class CommaLocale {
public:
    CommaLocale();
    ~CommaLocale();
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;

    // True when the comma locale is in force; otherwise error() says why not.
    bool active() const { return active_; }
    const std::string& error() const { return error_; }

private:
    std::string previous_;
    bool active_ = false;
    bool setLocPath_ = false;
    std::string error_;
};

} // namespace qx::test
