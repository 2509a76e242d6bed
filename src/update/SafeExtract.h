#pragma once

#include <QString>

#include <atomic>

// Unpacking an update archive (zip) into a folder of our own, with libarchive, refusing anything
// that could write outside that folder: entries with ".." or an absolute path, links (symbolic or
// hard) that lead out of it, entries that would be written through a link, and entry types other
// than files, folders and links. Size and count are capped, so a small archive cannot fill the
// disk. Permission bits are kept (executables stay executable), set-id and sticky bits are not;
// owners are not restored. A folder entry for the folder itself ("./") is skipped: that folder's
// permissions stay as we made them.
namespace qx::SafeExtract {

struct Limits {
    qint64 maxTotalBytes = qint64(4) << 30; // unpacked bytes, as written (not as declared)
    qint64 maxEntries = 100'000;
};

// Unpacks `archivePath` into `folder` (which must exist). On failure *error says why; what was
// unpacked so far stays inside `folder`. When `stop` is given and becomes true, unpacking ends
// early as a failure (checked before each entry and each block of data).
bool unzip(const QString& archivePath, const QString& folder, QString* error, const Limits& limits = {},
           const std::atomic<bool>* stop = nullptr);

// Whether an entry name may be unpacked: relative, no "..", not empty.
bool isSafeEntryName(const QByteArray& name);

// Whether a symbolic link's target, read as written, stays inside the folder when the link is at
// `linkName` (relative to it): relative, and never climbing above the folder.
bool linkStaysInside(const QByteArray& linkName, const QByteArray& target);

// Whether the link at `linkPath` really leads to something inside `canonicalFolder` once every
// link on the way is followed (a dangling link does not). Catches what a reading of one target
// cannot: "a" -> "." followed by "b" -> "a/../x" climbs out although each target looks harmless.
bool linkResolvesInside(const QString& canonicalFolder, const QString& linkPath);

} // namespace qx::SafeExtract
