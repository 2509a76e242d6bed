#pragma once

#include <QString>
#include <QVariant>

namespace qx {

// The application's user defaults: a per-user key-value store that an administrator can also
// edit by hand. Backed by QSettings with organisation and application "Quorvix", which on Linux is
// ~/.config/Quorvix/Quorvix.conf and on macOS the application's defaults domain. Every call opens
// the store afresh, so values set outside the application are seen at the next read. Safe to call
// from any thread.
namespace UserDefaults {

QVariant value(const QString& key, const QVariant& fallback = {});
bool boolValue(const QString& key); // false when absent or not a Boolean
QString stringValue(const QString& key); // "" when absent
bool contains(const QString& key);
void setValue(const QString& key, const QVariant& value);
void remove(const QString& key);

} // namespace UserDefaults
} // namespace qx
