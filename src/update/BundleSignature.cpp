/*
 * Seals an application bundle with a signature stored inside it and checks that seal later.
 * Signing walks the tree into manifest text, writes it to the signature folder and has Minisign
 * sign those bytes; checking goes the other way, the signature first and the tree after it. No
 * state is kept between calls: each function builds its paths from the bundle path and reads the
 * files again. A bundle verifies against the public key it carries itself, so whether that key is
 * acceptable is a separate question, answered by isApproved.
 */
#include "update/BundleSignature.h"

#include "platform/AppBundle.h"
#include "update/BundleManifest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QDateTime>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qx::BundleSignature {

using namespace BundleManifest;

namespace {

// Tested before the file is read into memory. The limit is 67,108,864 bytes, and a file of exactly
// that size still passes.
constexpr qint64 kMaxSignatureFile = 64 * 1024 * 1024; // a manifest of a very large bundle

QString signatureFolder(const QString& bundlePath) { return bundlePath + QLatin1Char('/') + QLatin1String(folder); }
QString signatureFile(const QString& bundlePath, const char* name) {
    return signatureFolder(bundlePath) + QLatin1Char('/') + QLatin1String(name);
}

// None means a link, a file that cannot be opened or one over the limit. An empty file gives an
// empty array instead, which the callers leave to the parsers to judge.
std::optional<QByteArray> readSmallFile(const QString& path) {
    // A link here is refused: the signature folder's files are plain files.
    if (QFileInfo(path).isSymLink())
        return std::nullopt;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || f.size() > kMaxSignatureFile)
        return std::nullopt;
    return f.readAll();
}

// QSaveFile writes to a temporary file and moves it into place on commit. A failed open or a short
// write ends the chain before commit, so whatever stood at the path stays as it was.
bool writeFile(const QString& path, const QByteArray& bytes, QString* error) {
    QSaveFile f(path);
    if (f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && f.commit())
        return true;
    if (error)
        *error = QStringLiteral("%1 cannot be written").arg(path);
    return false;
}

} // namespace

// The walker skips the signature folder, so signing a bundle does not change its own manifest.
// These exact bytes are what gets signed.
std::optional<QByteArray> manifestOf(const QString& bundlePath, QString* error) {
    Walker w;
    if (!w.walkBundle(bundlePath)) {
        if (error)
            *error = w.error;
        return std::nullopt;
    }
    return manifestText(w.entries);
}

// The old folder goes first, so when the walk fails the bundle is left unsigned rather than with a
// signature that no longer fits it.
bool prepare(const QString& bundlePath, const Minisign::PublicKey& key, QString* error) {
    const QString sigDir = signatureFolder(bundlePath);
    // The link test must come first: exists() follows links and calls a dangling one absent, and a
    // recursive removal through a link would empty the folder it points to.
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
    // This leaves two of the three files. Until the signature file is added, verify refuses the
    // folder because it wants exactly three.
    return writeFile(signatureFile(bundlePath, manifestName), *manifest, error) &&
           writeFile(signatureFile(bundlePath, publicKeyName), Minisign::publicKeyFile(key), error);
}

bool sign(const QString& bundlePath, const Minisign::SecretKey& key, QString* error) {
    if (!prepare(bundlePath, Minisign::publicKeyOf(key), error))
        return false;
    // Signs what now stands on disk rather than a second walk's result, so signature and file
    // cannot differ. The size limit applies here too: a larger manifest fails at signing, not
    // first at verification.
    const std::optional<QByteArray> manifest = readSmallFile(signatureFile(bundlePath, manifestName));
    if (!manifest) {
        if (error)
            *error = QStringLiteral("the manifest cannot be read back");
        return false;
    }
    // The fields are separated by tabs on a single line. Minisign::sign covers this text with its
    // second signature, so the time cannot be edited afterwards without verification failing.
    const QString comment = QStringLiteral("timestamp:%1\tfile:%2\thashed")
                                .arg(QDateTime::currentSecsSinceEpoch())
                                .arg(QLatin1String(manifestName));
    return writeFile(signatureFile(bundlePath, signatureName), Minisign::sign(*manifest, key, comment), error);
}

// The checks run from cheap to costly: the folder's contents, the signature, then the walk that
// hashes the tree. The first failure ends the call.
Verified verify(const QString& bundlePath, const std::atomic<bool>* stop) {
    Verified r;
    // Returns a copy of r with ok still false. The key and the counts are filled in at the very
    // end, so a failed result carries just the error.
    auto fail = [&r](const QString& why) {
        r.error = why;
        return r;
    };
    const QString sigDir = signatureFolder(bundlePath);
    const QFileInfo sigInfo(sigDir);
    // A dangling link does not "exist", so it is tested for by itself and reported below as not a
    // folder instead of as an unsigned bundle.
    if (!sigInfo.exists() && !sigInfo.isSymLink())
        return fail(QStringLiteral("the bundle is not signed"));
    if (sigInfo.isSymLink() || !sigInfo.isDir())
        return fail(QStringLiteral("%1 is not a folder").arg(QLatin1String(folder)));
    // Hidden and System bring dot files, dangling links, pipes and sockets into the list. Without
    // them such extras would go unnoticed.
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
    // Parsed after the signature check, so the parser's input is already known to be what the
    // key's holder signed.
    const std::optional<QList<Entry>> listed = parseManifest(*manifest);
    if (!listed)
        return fail(QStringLiteral("the manifest cannot be read"));

    Walker w;
    w.stop = stop;
    if (!w.walkBundle(bundlePath))
        return fail(w.error);
    // Both lists are sorted by path: walk them side by side.
    qsizetype i = 0, j = 0;
    // The smaller path at the two positions is the one the other list lacks. With a, b, d signed
    // and a, c, d found, b < c at the second step reports b as missing; with a, b, c, d found, c <
    // d at the third reports c as not in the manifest. Equal paths fall through to the field
    // checks. This needs both lists in the same byte order.
    while (i < listed->size() || j < w.entries.size()) {
        if (j >= w.entries.size() || (i < listed->size() && listed->at(i).path < w.entries.at(j).path))
            return fail(QString::fromUtf8(listed->at(i).path) + QStringLiteral(" is missing"));
        if (i >= listed->size() || w.entries.at(j).path < listed->at(i).path)
            return fail(QString::fromUtf8(w.entries.at(j).path) + QStringLiteral(" is not in the manifest"));
        const Entry& want = listed->at(i);
        const Entry& have = w.entries.at(j);
        if (want.kind != have.kind)
            return fail(QString::fromUtf8(have.path) + QStringLiteral(" is of another kind than signed"));
        // The bits must be equal: tighter permissions than signed fail as well as looser ones.
        if (want.mode != have.mode)
            return fail(QString::fromUtf8(have.path) + QStringLiteral(" has other permissions than signed"));
        if (want.value != have.value)
            return fail(QString::fromUtf8(have.path) +
                        (have.kind == Kind::Link ? QStringLiteral(" leads elsewhere than signed")
                                                 : QStringLiteral(" was changed after signing")));
        ++i;
        ++j;
    }
    // Reached when both lists ended together with every pair equal. The file count includes
    // directories and links.
    r.ok = true;
    r.key = *key;
    r.files = w.entries.size();
    r.bytes = w.bytes;
    return r;
}

// A missing, unreadable or malformed signature file all end in the same "not signed" lines.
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
    // The header line is taken off: a header and three entries, each ended by a newline, count 4 -
    // 1 = 3. An empty manifest would give -1 and is raised to 0. An unreadable one leaves the line
    // out.
    if (const std::optional<QByteArray> manifest = readSmallFile(signatureFile(bundlePath, manifestName)))
        lines << QStringLiteral("Sealed entries=%1").arg(qMax<qsizetype>(0, manifest->count('\n') - 1));
    lines << QStringLiteral("TeamIdentifier=") + Minisign::keyIdText(sig->keyId);
    return lines;
}

// Looks at the public key file alone. That the key really signed the manifest is for verify or
// signingKey to establish.
bool isApproved(const QString& bundlePath, const QStringList& approved) {
    const std::optional<QByteArray> keyText = readSmallFile(signatureFile(bundlePath, publicKeyName));
    const std::optional<Minisign::PublicKey> key = keyText ? Minisign::parsePublicKey(*keyText) : std::nullopt;
    return key && isApproved(*key, approved);
}

// Compares parsed keys, not their text. An approved entry that does not parse is passed over, and
// an empty list approves nothing.
bool isApproved(const Minisign::PublicKey& key, const QStringList& approved) {
    return std::any_of(approved.begin(), approved.end(), [&key](const QString& text) {
        const std::optional<Minisign::PublicKey> k = Minisign::parsePublicKey(text.toUtf8());
        return k && *k == key;
    });
}

// Stops at the first failure; modes already set by then stay set.
bool sealSignatureFolder(const QString& bundlePath, QString* error) {
    // Descriptors opened without following links: nothing named here may lead elsewhere.
    auto setMode = [error](int fd, const QString& path, unsigned mode, bool wantDir) {
        struct stat st {};
        // A failed open arrives as -1 and ends the chain. The type is read from the same
        // descriptor that is then changed, so the entry cannot be swapped between the two steps.
        const bool ok = fd >= 0 && ::fstat(fd, &st) == 0 && (wantDir ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode)) &&
                        ::fchmod(fd, mode_t(mode)) == 0;
        if (!ok && error)
            *error = QStringLiteral("%1: its mode cannot be set").arg(path);
        return ok;
    };
    const QString dirPath = signatureFolder(bundlePath);
    const int dirFd = ::open(QFile::encodeName(dirPath).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // The folder comes first, which takes the write bit from group and others before the files in
    // it are opened.
    bool ok = setMode(dirFd, dirPath, folderMode, true);
    for (const char* name : {manifestName, signatureName, publicKeyName}) {
        if (!ok)
            break;
        // Opened relative to the checked folder, so renaming its path meanwhile makes no
        // difference. O_NONBLOCK keeps a pipe with this name from holding up the open until a
        // writer comes; the type test then refuses it.
        const int fd = ::openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        ok = setMode(fd, signatureFile(bundlePath, name), fileMode, false);
        if (fd >= 0)
            ::close(fd);
    }
    if (dirFd >= 0)
        ::close(dirFd);
    return ok;
}

// Makes the same signature check as verify but does not mind extra entries in the signature
// folder.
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

// A run of separators counts as one: "A; B" gives A and B, and an empty setting gives an empty
// list. Base64 holds neither separator, so a bare key line stays whole.
QStringList splitKeys(const QString& setting) {
    QStringList keys;
    for (const QString& part : setting.split(QRegularExpression(QStringLiteral("[;\\s]+")), Qt::SkipEmptyParts))
        keys << part;
    return keys;
}

} // namespace qx::BundleSignature
