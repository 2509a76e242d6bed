#include "update/BundleSignature.h"

#include "platform/AppBundle.h"
#include "update/SafeExtract.h"
#include "update/Sha256.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QDateTime>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qx::BundleSignature {

namespace {

constexpr char kHeader[] = "qx-bundle-manifest 1";
constexpr qint64 kMaxSignatureFile = 64 * 1024 * 1024; // a manifest of a very large bundle
constexpr char kSelf[] = "."; // the manifest's name for the bundle's own folder

enum class Kind : char { Dir = 'd', File = 'f', Link = 'l' };

struct Entry {
    QByteArray path; // relative to the bundle, '/'-separated, raw file-name bytes
    Kind kind = Kind::File;
    unsigned mode = 0; // permission bits
    QByteArray value;  // files: SHA-256 in hex; links: the target as written; directories: empty
    bool operator==(const Entry&) const = default;
};

QByteArray encodeField(const QByteArray& raw) {
    // Spaces separate the fields and line feeds the entries: those, other control bytes, bytes
    // outside ASCII and the escape character itself are written as %XX.
    QByteArray out;
    out.reserve(raw.size());
    static const char hex[] = "0123456789ABCDEF";
    for (const char c : raw) {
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

QByteArray manifestText(const QList<Entry>& entries) {
    QByteArray text = QByteArray(kHeader) + '\n';
    for (const Entry& e : entries) {
        text += kindWord(e.kind);
        text += ' ';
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
    if (!text.endsWith('\n'))
        return std::nullopt;
    QList<QByteArray> lines = text.split('\n');
    lines.removeLast(); // after the final line feed
    if (lines.isEmpty() || lines.first() != kHeader)
        return std::nullopt;
    QList<Entry> entries;
    entries.reserve(lines.size() - 1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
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
        if (!ok || f[1].size() != 4 || e.mode > 0777)
            return std::nullopt;
        const std::optional<QByteArray> value = decodeField(f[2]);
        const std::optional<QByteArray> path = decodeField(f[3]);
        if (!value || !path || path->isEmpty())
            return std::nullopt;
        if (e.kind == Kind::Dir && *value != "-")
            return std::nullopt;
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

struct Walker {
    QList<Entry> entries;
    QString error;
    qint64 bytes = 0;
    QByteArray skip = QByteArray(folder); // the signature folder is not part of what it signs
    QString root;                          // the bundle's real path
    const std::atomic<bool>* stop = nullptr; // set: give up at the next entry or block

    bool fail(const QByteArray& path, const QString& why) {
        error = QString::fromUtf8(path) + QStringLiteral(": ") + why;
        return false;
    }

    // Walks one directory, given as a descriptor that this call closes.
    bool walk(int dirFd, const QByteArray& prefix) {
        DIR* dir = ::fdopendir(dirFd);
        if (!dir) {
            ::close(dirFd);
            return fail(prefix, QStringLiteral("cannot be read"));
        }
        bool ok = true;
        QList<QByteArray> names;
        errno = 0;
        while (dirent* d = ::readdir(dir)) {
            const QByteArray name(d->d_name);
            if (name != "." && name != "..")
                names << name;
        }
        if (errno != 0)
            ok = fail(prefix, QStringLiteral("cannot be read"));
        std::sort(names.begin(), names.end());
        for (qsizetype i = 0; ok && i < names.size(); ++i) {
            const QByteArray& name = names[i];
            const QByteArray path = prefix.isEmpty() ? name : prefix + '/' + name;
            if (stop && stop->load(std::memory_order_relaxed)) {
                ok = fail(path, QStringLiteral("was not checked: stopped"));
                break;
            }
            if (path == skip)
                continue;
            struct stat st {};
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
                if (n <= 0 || n >= target.size()) {
                    ok = fail(path, QStringLiteral("cannot be read"));
                    break;
                }
                target.truncate(n);
                if (!SafeExtract::linkStaysInside(path, target)) {
                    ok = fail(path, QStringLiteral("is a link that leads out of the bundle"));
                    break;
                }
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

    bool walkBundle(const QString& bundlePath) {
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
        entries << Entry{QByteArray(kSelf), Kind::Dir, unsigned(st.st_mode & 0777), {}};
        if (!walk(rootFd, QByteArray()))
            return false;
        // Each folder's entries were sorted, but "a/b" and "a.x" interleave differently by bytes.
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });
        return true;
    }
};

QString signatureFolder(const QString& bundlePath) { return bundlePath + QLatin1Char('/') + QLatin1String(folder); }
QString signatureFile(const QString& bundlePath, const char* name) {
    return signatureFolder(bundlePath) + QLatin1Char('/') + QLatin1String(name);
}

std::optional<QByteArray> readSmallFile(const QString& path) {
    // A link here is refused: the signature folder's files are plain files.
    if (QFileInfo(path).isSymLink())
        return std::nullopt;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || f.size() > kMaxSignatureFile)
        return std::nullopt;
    return f.readAll();
}

bool writeFile(const QString& path, const QByteArray& bytes, QString* error) {
    QSaveFile f(path);
    if (f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && f.commit())
        return true;
    if (error)
        *error = QStringLiteral("%1 cannot be written").arg(path);
    return false;
}

} // namespace

std::optional<QByteArray> manifestOf(const QString& bundlePath, QString* error) {
    Walker w;
    if (!w.walkBundle(bundlePath)) {
        if (error)
            *error = w.error;
        return std::nullopt;
    }
    return manifestText(w.entries);
}

bool prepare(const QString& bundlePath, const Minisign::PublicKey& key, QString* error) {
    const QString sigDir = signatureFolder(bundlePath);
    if (QFileInfo(sigDir).isSymLink() || (QFileInfo::exists(sigDir) && !QDir(sigDir).removeRecursively())) {
        if (error)
            *error = QStringLiteral("%1 cannot be replaced").arg(sigDir);
        return false;
    }
    const std::optional<QByteArray> manifest = manifestOf(bundlePath, error);
    if (!manifest)
        return false;
    if (!QDir().mkpath(sigDir)) {
        if (error)
            *error = QStringLiteral("%1 cannot be made").arg(sigDir);
        return false;
    }
    return writeFile(signatureFile(bundlePath, manifestName), *manifest, error) &&
           writeFile(signatureFile(bundlePath, publicKeyName), Minisign::publicKeyFile(key), error);
}

bool sign(const QString& bundlePath, const Minisign::SecretKey& key, QString* error) {
    if (!prepare(bundlePath, Minisign::publicKeyOf(key), error))
        return false;
    const std::optional<QByteArray> manifest = readSmallFile(signatureFile(bundlePath, manifestName));
    if (!manifest) {
        if (error)
            *error = QStringLiteral("the manifest cannot be read back");
        return false;
    }
    const QString comment = QStringLiteral("timestamp:%1\tfile:%2\thashed")
                                .arg(QDateTime::currentSecsSinceEpoch())
                                .arg(QLatin1String(manifestName));
    return writeFile(signatureFile(bundlePath, signatureName), Minisign::sign(*manifest, key, comment), error);
}

Verified verify(const QString& bundlePath, const std::atomic<bool>* stop) {
    Verified r;
    auto fail = [&r](const QString& why) {
        r.error = why;
        return r;
    };
    const QString sigDir = signatureFolder(bundlePath);
    const QFileInfo sigInfo(sigDir);
    if (!sigInfo.exists() && !sigInfo.isSymLink())
        return fail(QStringLiteral("the bundle is not signed"));
    if (sigInfo.isSymLink() || !sigInfo.isDir())
        return fail(QStringLiteral("%1 is not a folder").arg(QLatin1String(folder)));
    QStringList inFolder = QDir(sigDir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    inFolder.sort();
    QStringList expected{QLatin1String(manifestName), QLatin1String(signatureName), QLatin1String(publicKeyName)};
    expected.sort();
    if (inFolder != expected)
        return fail(QStringLiteral("%1 must hold exactly %2").arg(QLatin1String(folder), expected.join(QStringLiteral(", "))));

    const std::optional<QByteArray> manifest = readSmallFile(signatureFile(bundlePath, manifestName));
    const std::optional<QByteArray> signature = readSmallFile(signatureFile(bundlePath, signatureName));
    const std::optional<QByteArray> keyText = readSmallFile(signatureFile(bundlePath, publicKeyName));
    if (!manifest || !signature || !keyText)
        return fail(QStringLiteral("the signature files cannot be read"));
    const std::optional<Minisign::PublicKey> key = Minisign::parsePublicKey(*keyText);
    if (!key)
        return fail(QStringLiteral("%1 is not a minisign public key").arg(QLatin1String(publicKeyName)));
    QString why;
    if (!Minisign::verify(*manifest, *signature, *key, &why))
        return fail(QStringLiteral("the manifest's signature is not valid: ") + why);
    const std::optional<QList<Entry>> listed = parseManifest(*manifest);
    if (!listed)
        return fail(QStringLiteral("the manifest cannot be read"));

    Walker w;
    w.stop = stop;
    if (!w.walkBundle(bundlePath))
        return fail(w.error);
    // Both lists are sorted by path: walk them side by side.
    qsizetype i = 0, j = 0;
    while (i < listed->size() || j < w.entries.size()) {
        if (j >= w.entries.size() || (i < listed->size() && listed->at(i).path < w.entries.at(j).path))
            return fail(QString::fromUtf8(listed->at(i).path) + QStringLiteral(" is missing"));
        if (i >= listed->size() || w.entries.at(j).path < listed->at(i).path)
            return fail(QString::fromUtf8(w.entries.at(j).path) + QStringLiteral(" is not in the manifest"));
        const Entry& want = listed->at(i);
        const Entry& have = w.entries.at(j);
        if (want.kind != have.kind)
            return fail(QString::fromUtf8(have.path) + QStringLiteral(" is of another kind than signed"));
        if (want.mode != have.mode)
            return fail(QString::fromUtf8(have.path) + QStringLiteral(" has other permissions than signed"));
        if (want.value != have.value)
            return fail(QString::fromUtf8(have.path) +
                        (have.kind == Kind::Link ? QStringLiteral(" leads elsewhere than signed")
                                                 : QStringLiteral(" was changed after signing")));
        ++i;
        ++j;
    }
    r.ok = true;
    r.key = *key;
    r.files = w.entries.size();
    r.bytes = w.bytes;
    return r;
}

QStringList details(const QString& bundlePath) {
    QStringList lines;
    lines << QStringLiteral("Executable=") + platform::AppBundle::executableIn(bundlePath);
    lines << QStringLiteral("Identifier=") +
                 platform::AppBundle::infoString(bundlePath, QStringLiteral("CFBundleIdentifier")).value_or(QString());
    lines << QStringLiteral("Format=app bundle");
    const std::optional<QByteArray> sigText = readSmallFile(signatureFile(bundlePath, signatureName));
    const std::optional<Minisign::Signature> sig = sigText ? Minisign::parseSignature(*sigText) : std::nullopt;
    if (!sig) {
        lines << QStringLiteral("Signature=not signed");
        lines << QStringLiteral("TeamIdentifier=not set");
        return lines;
    }
    lines << QStringLiteral("Signature=minisign Ed25519") +
                 (sig->prehashed ? QStringLiteral(" (prehashed)") : QStringLiteral(" (legacy)"));
    lines << QStringLiteral("Trusted comment=") + sig->trustedComment;
    if (const std::optional<QByteArray> manifest = readSmallFile(signatureFile(bundlePath, manifestName)))
        lines << QStringLiteral("Sealed entries=%1").arg(qMax<qsizetype>(0, manifest->count('\n') - 1));
    lines << QStringLiteral("TeamIdentifier=") + Minisign::keyIdText(sig->keyId);
    return lines;
}

bool isApproved(const QString& bundlePath, const QStringList& approved) {
    const std::optional<QByteArray> keyText = readSmallFile(signatureFile(bundlePath, publicKeyName));
    const std::optional<Minisign::PublicKey> key = keyText ? Minisign::parsePublicKey(*keyText) : std::nullopt;
    return key && isApproved(*key, approved);
}

bool isApproved(const Minisign::PublicKey& key, const QStringList& approved) {
    return std::any_of(approved.begin(), approved.end(), [&key](const QString& text) {
        const std::optional<Minisign::PublicKey> k = Minisign::parsePublicKey(text.toUtf8());
        return k && *k == key;
    });
}

bool sealSignatureFolder(const QString& bundlePath, QString* error) {
    // Descriptors opened without following links: nothing named here may lead elsewhere.
    auto setMode = [error](int fd, const QString& path, unsigned mode, bool wantDir) {
        struct stat st {};
        const bool ok = fd >= 0 && ::fstat(fd, &st) == 0 && (wantDir ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode)) &&
                        ::fchmod(fd, mode_t(mode)) == 0;
        if (!ok && error)
            *error = QStringLiteral("%1: its mode cannot be set").arg(path);
        return ok;
    };
    const QString dirPath = signatureFolder(bundlePath);
    const int dirFd = ::open(QFile::encodeName(dirPath).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    bool ok = setMode(dirFd, dirPath, folderMode, true);
    for (const char* name : {manifestName, signatureName, publicKeyName}) {
        if (!ok)
            break;
        const int fd = ::openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        ok = setMode(fd, signatureFile(bundlePath, name), fileMode, false);
        if (fd >= 0)
            ::close(fd);
    }
    if (dirFd >= 0)
        ::close(dirFd);
    return ok;
}

std::optional<Minisign::PublicKey> signingKey(const QString& bundlePath) {
    const std::optional<QByteArray> manifest = readSmallFile(signatureFile(bundlePath, manifestName));
    const std::optional<QByteArray> signature = readSmallFile(signatureFile(bundlePath, signatureName));
    const std::optional<QByteArray> keyText = readSmallFile(signatureFile(bundlePath, publicKeyName));
    if (!manifest || !signature || !keyText)
        return std::nullopt;
    const std::optional<Minisign::PublicKey> key = Minisign::parsePublicKey(*keyText);
    if (!key || !Minisign::verify(*manifest, *signature, *key, nullptr))
        return std::nullopt;
    return key;
}

QStringList splitKeys(const QString& setting) {
    QStringList keys;
    for (const QString& part : setting.split(QRegularExpression(QStringLiteral("[;\\s]+")), Qt::SkipEmptyParts))
        keys << part;
    return keys;
}

} // namespace qx::BundleSignature
