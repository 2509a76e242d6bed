#pragma once

#include "qx/BuildConfig.h"

#include <QString>

namespace qx {

// The helper's configuration as its installer wrote it (.env and .tarvel-base in the helper
// directory). A plain value; load() reads the files afresh on every call and never fails.
struct HelperConfig {
    QString campus;
    QString role{QStringLiteral("media")};
    QString venue;
    QString base{QString::fromUtf8(build::defaultServiceBase)};
    qint64 panelPort{7700};

    static HelperConfig load();

    // Applies the text of a .env file / of a .tarvel-base file on top of this configuration.
    void applyEnv(const QString& text);
    void applyBaseFile(const QString& text);

    QString roleName() const;
    QString venueName() const;

    bool operator==(const HelperConfig&) const = default;
};

// A decimal signed 64-bit integer: optional "+" or "-", one or more ASCII digits, nothing else.
bool parseDecimalInt64(const QString& text, qint64* value);

} // namespace qx
