#pragma once

#include <QString>
#include <QVariant>

#include <memory>

class QSettings;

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

// While one exists, the reads of its thread share one opening of the store, for work that reads
// many keys at once (the screens bridge's "list"): each opening resolves and checks the user's and
// the system's settings files again, about 20 microseconds, where a read of an open store takes a
// tenth of one. Reads see the store as it was when the batch opened it plus what this process
// writes meanwhile. A batch inside another changes nothing.
class ReadBatch {
public:
    ReadBatch();
    ~ReadBatch();
    ReadBatch(const ReadBatch&) = delete;
    ReadBatch& operator=(const ReadBatch&) = delete;

private:
    std::unique_ptr<QSettings> store_;
};

// A key built from any text that the store keeps apart from every other key and gives back
// exactly. The store reads "/" and "\" as group separators (a key "a/b" and "a\b" are the same,
// and runs of them fold into one), so those two and the escape character itself are written as
// "%2F", "%5C" and "%25"; everything else (spaces, "=", non-ASCII) the store keeps as it is.
// Text without those three characters is its own key.
QString escapeKey(const QString& text);

} // namespace UserDefaults
} // namespace qx
