/*
 * Describes a bundle's folder tree as text, one line per entry, and reads such text back.
 * Walker::walkBundle records the root folder, walk descends through open folder descriptors while
 * filling entries and adding up file sizes, and a last sort by path gives the order parseManifest
 * insists on. manifestText writes the entries in the order given, so they must be sorted
 * beforehand. A failed walk leaves its reason in error and the entries gathered so far in the
 * list, so these count only when walkBundle returns true.
 */
#include "update/BundleManifest.h"

#include "update/SafeExtract.h"
#include "update/Sha256.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qx::BundleManifest {

namespace {

QByteArray encodeField(const QByteArray& raw) {
    // Spaces separate the fields and line feeds the entries: those, other control bytes, bytes
    // outside ASCII and the escape character itself are written as %XX.
    QByteArray out;
    out.reserve(raw.size());
    static const char hex[] = "0123456789ABCDEF";
    for (const char c : raw) {
        // Unsigned, because a negative char would give a negative index below. Byte 0xC3 splits
        // into 12 and 3 and is written as %C3.
        const auto b = uchar(c);
        if (b > 0x20 && b < 0x7F && b != '%') {
            out += c;
        } else {
            out += '%';
            out += hex[b >> 4];
            out += hex[b & 15];
        }
    }
    return out;
}

// Reverses encodeField and refuses raw bytes that it would have escaped. Empty text decodes to an
// empty array, not to a failure, so parseManifest tests for an empty path itself.
std::optional<QByteArray> decodeField(const QByteArray& text) {
    QByteArray out;
    out.reserve(text.size());
    auto hexValue = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const auto b = uchar(text[i]);
        if (b == '%') {
            // Both digits must be there: in "a%4" the escape sits at 1, and 1 + 2 reaches the size
            // of 3.
            if (i + 2 >= text.size())
                return std::nullopt;
            const int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
            if (hi < 0 || lo < 0)
                return std::nullopt;
            out += char(hi * 16 + lo);
            i += 2;
        } else if (b > 0x20 && b < 0x7F) {
            out += char(b);
        } else {
            return std::nullopt;
        }
    }
    return out;
}

const char* kindWord(Kind k) {
    switch (k) {
    case Kind::Dir: return "dir";
    case Kind::File: return "file";
    case Kind::Link: return "link";
    }
    return "";
}

} // namespace

QByteArray manifestText(const QList<Entry>& entries) {
    QByteArray text = QByteArray(kHeader) + '\n';
    for (const Entry& e : entries) {
        text += kindWord(e.kind);
        text += ' ';
        // Octal, padded to the four digits parseManifest demands: 493 becomes "755", then "0755".
        text += QByteArray::number(e.mode, 8).rightJustified(4, '0');
        text += ' ';
        text += e.kind == Kind::Dir ? QByteArray("-") : encodeField(e.value);
        text += ' ';
        text += encodeField(e.path);
        text += '\n';
    }
    return text;
}

std::optional<QList<Entry>> parseManifest(const QByteArray& text) {
    // Also refuses a text cut off in the middle of its last line.
    if (!text.endsWith('\n'))
        return std::nullopt;
    QList<QByteArray> lines = text.split('\n');
    lines.removeLast(); // after the final line feed
    if (lines.isEmpty() || lines.first() != kHeader)
        return std::nullopt;
    QList<Entry> entries;
    entries.reserve(lines.size() - 1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        // Empty parts are kept, so a doubled space makes five fields and the line is refused.
        const QList<QByteArray> f = lines[i].split(' ');
        if (f.size() != 4)
            return std::nullopt;
        Entry e;
        if (f[0] == "dir") e.kind = Kind::Dir;
        else if (f[0] == "file") e.kind = Kind::File;
        else if (f[0] == "link") e.kind = Kind::Link;
        else return std::nullopt;
        bool ok = false;
        e.mode = f[1].toUInt(&ok, 8);
        // "644" is too short, and "4755", with its set-user-ID bit, is out of range.
        if (!ok || f[1].size() != 4 || e.mode > 0777)
            return std::nullopt;
        const std::optional<QByteArray> value = decodeField(f[2]);
        const std::optional<QByteArray> path = decodeField(f[3]);
        if (!value || !path || path->isEmpty())
            return std::nullopt;
        if (e.kind == Kind::Dir && *value != "-")
            return std::nullopt;
        // A SHA-256 digest has 32 bytes, which toHex() in walk turns into 64 lower-case
        // characters.
        if (e.kind == Kind::File && (value->size() != 64 || value->toLower() != *value))
            return std::nullopt;
        e.value = e.kind == Kind::Dir ? QByteArray() : *value;
        e.path = *path;
        // Strictly ascending: no entry twice, one order for everyone.
        if (!entries.isEmpty() && !(entries.last().path < e.path))
            return std::nullopt;
        entries << e;
    }
    return entries;
}

// Always returns false, so a caller records the reason and the outcome in one statement.
bool Walker::fail(const QByteArray& path, const QString& why) {
    error = QString::fromUtf8(path) + QStringLiteral(": ") + why;
    return false;
}

// Takes over dirFd and closes it on success and failure alike; the caller must not. An empty
// prefix means the bundle's root. The first failure ends the whole walk.
bool Walker::walk(int dirFd, const QByteArray& prefix) {
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return fail(prefix, QStringLiteral("cannot be read"));
    }
    bool ok = true;
    QList<QByteArray> names;
    // readdir returns null both at the end and on an error; errno, cleared beforehand, tells the
    // two apart.
    errno = 0;
    while (dirent* d = ::readdir(dir)) {
        const QByteArray name(d->d_name);
        if (name != "." && name != "..")
            names << name;
    }
    if (errno != 0)
        ok = fail(prefix, QStringLiteral("cannot be read"));
    // The file system returns names in no set order; sorting makes the walk, and the error it
    // meets first, repeatable.
    std::sort(names.begin(), names.end());
    for (qsizetype i = 0; ok && i < names.size(); ++i) {
        const QByteArray& name = names[i];
        const QByteArray path = prefix.isEmpty() ? name : prefix + '/' + name;
        if (stop && stop->load(std::memory_order_relaxed)) {
            ok = fail(path, QStringLiteral("was not checked: stopped"));
            break;
        }
        // Compared with the path from the bundle's root; a skipped folder is left out with
        // everything below it.
        if (path == skip)
            continue;
        struct stat st {};
        // Without AT_SYMLINK_NOFOLLOW a link would report its target's type and never reach the
        // link branch.
        if (::fstatat(::dirfd(dir), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            ok = fail(path, QStringLiteral("cannot be read"));
            break;
        }
        Entry e;
        e.path = path;
        e.mode = st.st_mode & 0777;
        if (S_ISDIR(st.st_mode)) {
            e.kind = Kind::Dir;
            entries << e;
            // Opened relative to the folder already held, without following links: if the entry
            // has become a link since fstatat, the open fails.
            const int sub = ::openat(::dirfd(dir), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) {
                ok = fail(path, QStringLiteral("cannot be read"));
                break;
            }
            ok = walk(sub, path);
        } else if (S_ISREG(st.st_mode)) {
            e.kind = Kind::File;
            const int fd = ::openat(::dirfd(dir), name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            std::optional<QByteArray> digest;
            if (fd >= 0) {
                digest = Sha256::ofDescriptor(fd, stop);
                ::close(fd);
            }
            // A failed open leaves digest empty as well, so one test covers both.
            if (!digest) {
                ok = fail(path, QStringLiteral("cannot be read"));
                break;
            }
            e.value = digest->toHex();
            bytes += st.st_size;
            entries << e;
        } else if (S_ISLNK(st.st_mode)) {
            e.kind = Kind::Link;
            QByteArray target(PATH_MAX, Qt::Uninitialized);
            const ssize_t n = ::readlinkat(::dirfd(dir), name.constData(), target.data(), size_t(target.size()));
            // readlinkat cuts a long target silently, so a result that fills the buffer may be
            // incomplete and is refused.
            if (n <= 0 || n >= target.size()) {
                ok = fail(path, QStringLiteral("cannot be read"));
                break;
            }
            target.truncate(n);
            if (!SafeExtract::linkStaysInside(path, target)) {
                ok = fail(path, QStringLiteral("is a link that leads out of the bundle"));
                break;
            }
            // The check above gets just the entry's path and the link's text; this one also gets
            // the root on disk, and its failure includes a link that leads nowhere.
            if (!SafeExtract::linkResolvesInside(root, root + QLatin1Char('/') + QFile::decodeName(path))) {
                ok = fail(path, QStringLiteral("is a link that leads nowhere or out of the bundle"));
                break;
            }
            e.value = target;
            entries << e;
        } else {
            ok = fail(path, QStringLiteral("is not a file, a folder or a link"));
        }
    }
    ::closedir(dir);
    return ok;
}

bool Walker::walkBundle(const QString& bundlePath) {
    // O_NOFOLLOW refuses a bundle path whose last part is itself a link.
    const int rootFd = ::open(QFile::encodeName(bundlePath).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (rootFd < 0) {
        error = QStringLiteral("%1 is not a folder").arg(bundlePath);
        return false;
    }
    root = QFileInfo(bundlePath).canonicalFilePath();
    // The bundle's own folder is sealed too: it is installed as it comes, and one open to
    // others would let them replace everything inside.
    struct stat st {};
    if (::fstat(rootFd, &st) != 0) {
        ::close(rootFd);
        error = QStringLiteral("%1 cannot be read").arg(bundlePath);
        return false;
    }
    // walk lists what a folder holds, not the folder itself, so the root is entered here.
    entries << Entry{QByteArray(kSelf), Kind::Dir, unsigned(st.st_mode & 0777), {}};
    // rootFd belongs to walk from here on, hence no close after a failure.
    if (!walk(rootFd, QByteArray()))
        return false;
    // Each folder's entries were sorted, but "a/b" and "a.x" interleave differently by bytes.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });
    return true;
}

} // namespace qx::BundleManifest
