#pragma once

#include "update/BundleSignature.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <optional>

// The manifest of a bundle's signature: its text format (a header line, then one line per entry,
// "type mode sha256-or-target path", sorted by the path's bytes, with %XX for spaces, control
// bytes and non-ASCII) and the walk of a bundle that lists what it holds.
namespace qx::BundleManifest {

inline constexpr char kHeader[] = "qx-bundle-manifest 1";
inline constexpr char kSelf[] = "."; // the manifest's name for the bundle's own folder

enum class Kind : char { Dir = 'd', File = 'f', Link = 'l' };

struct Entry {
    QByteArray path; // relative to the bundle, '/'-separated, raw file-name bytes
    Kind kind = Kind::File;
    unsigned mode = 0; // permission bits
    QByteArray value;  // files: SHA-256 in hex; links: the target as written; directories: empty
    bool operator==(const Entry&) const = default;
};

QByteArray manifestText(const QList<Entry>& entries);
std::optional<QList<Entry>> parseManifest(const QByteArray& text);

struct Walker {
    QList<Entry> entries;
    QString error;
    qint64 bytes = 0;
    QByteArray skip = QByteArray(BundleSignature::folder); // the signature folder is not part of what it signs
    QString root; // the bundle's real path
    const std::atomic<bool>* stop = nullptr; // set: give up at the next entry or block

    bool fail(const QByteArray& path, const QString& why);
    // Walks one directory, given as a descriptor that this call closes.
    bool walk(int dirFd, const QByteArray& prefix);
    bool walkBundle(const QString& bundlePath);
};

} // namespace qx::BundleManifest
