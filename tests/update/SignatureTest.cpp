// The bundle signature: SHA-256, minisign's formats (checked against the stock minisign tool in
// both directions), strict and deep verification of real bundles, the signer's id as the team,
// approval by the build's keys, and the qx-codesign tool that release engineers use.
#include "update/BundleSignature.h"
#include "update/Minisign.h"
#include "update/Sha256.h"
#include "update/Updater.h"

#include "TestEnv.h"
#include "UpdateFixtures.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>

#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace qx;
using namespace qx::test;

namespace {

// An independent digest to compare against, computed by libsodium. The buffer may start
// uninitialised because crypto_hash_sha256 fills all 32 bytes.
QByteArray sodiumSha256(const QByteArray& data) {
    QByteArray out(32, Qt::Uninitialized);
    crypto_hash_sha256(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(data.constData()),
                       size_t(data.size()));
    return out;
}

// The contents differ on every run, so a failure that depends on the bytes may not come back on
// the next one. The sizes are what the tests fix.
QByteArray randomBytes(qsizetype n) {
    QByteArray b(n, Qt::Uninitialized);
    randombytes_buf(b.data(), size_t(n));
    return b;
}

struct ToolRun {
    int status;
    QString out;
};

// Runs a program to its end and returns its exit code, or -1 if it crashed. Both output channels
// are merged, so callers can look for a message without knowing which stream carries it. The
// checks on starting and finishing don't stop the function: after a failure it still returns
// whatever the process object holds.
ToolRun run(const QString& program, const QStringList& args, const QByteArray& input = {}) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    EXPECT_TRUE(p.waitForStarted(5000)) << program.toStdString();
    if (!input.isEmpty())
        p.write(input);
    // Closed even when there is no input, so a tool that asks for a password reads end of file
    // instead of waiting out the 30 seconds.
    p.closeWriteChannel();
    EXPECT_TRUE(p.waitForFinished(30000));
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAll())};
}

QString codesign() { return binaryDir() + QStringLiteral("/tools/qx-codesign"); }

// Gives each test its own temporary folder with a freshly signed bundle inside, so a test may
// damage the bundle freely. Scratch files go beside the bundle in `dir`, where they don't become
// part of what was signed.
class SignedBundle : public ::testing::Test {
protected:
    void SetUp() override {
        dir = makeTempDir(QStringLiteral("sig"));
        bundle = dir + QStringLiteral("/Quorvix.app");
        makeBundle(bundle, QStringLiteral("1.1"));
        QString error;
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs on a bundle
        // that was never signed.
        ASSERT_TRUE(BundleSignature::sign(bundle, testKey(), &error)) << error.toStdString();
    }
    QString dir, bundle;
};

} // namespace

TEST(Sha256, MatchesTheReferenceAtEverySizeAndSplit) {
    EXPECT_EQ(Sha256::of("abc").toHex(), QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    EXPECT_EQ(Sha256::of({}).toHex(), QByteArray("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    // The sizes sit around the edges of the 64-byte block and its padding, which needs one marker
    // byte and eight length bytes. 55 + 9 = 64 still fits one block, while 56 spills into a
    // second; 119 and 120 do the same one block later.
    for (qsizetype n : {1, 55, 56, 63, 64, 65, 119, 120, 127, 128, 129, 1000, 4096, 65537, 1 << 20}) {
        const QByteArray data = randomBytes(n);
        EXPECT_EQ(Sha256::of(data), sodiumSha256(data)) << n;
        // The same bytes in uneven pieces.
        Sha256 h;
        // The steps grow as 1, 4, 13, 40, 121 and so on, so updates start at odd places within a
        // block. For 129 bytes the pieces are 1, 4, 13, 40 and the remaining 71, which covers a
        // buffer filled little by little and one update that crosses a block edge.
        qsizetype at = 0, step = 1;
        while (at < data.size()) {
            const qsizetype take = qMin(step, data.size() - at);
            h.update(data.constData() + at, size_t(take));
            at += take;
            step = step * 3 + 1;
        }
        EXPECT_EQ(h.final(), sodiumSha256(data)) << n;
    }
    const QString file = makeTempDir() + QStringLiteral("/f");
    // An odd length, so reading in chunks of any even size ends with a partial one.
    const QByteArray data = randomBytes(3 * 1024 * 1024 + 17);
    writeFile(file, data);
    EXPECT_EQ(Sha256::ofFile(file), sodiumSha256(data));
    // A file that can't be read must give a result that tests false, not the digest of empty data,
    // which would look like a real answer.
    EXPECT_FALSE(Sha256::ofFile(file + QStringLiteral(".missing")));
}

TEST(Minisign, TheStockToolAcceptsOurSignaturesAndWeAcceptItsOwn) {
    const QString dir = makeTempDir();
    const QString msg = dir + QStringLiteral("/message");
    writeFile(msg, randomBytes(5000));

    // Ours, checked by minisign.
    writeFile(msg + QStringLiteral(".minisig"), Minisign::sign(readFile(msg), testKey(), QStringLiteral("by qx")));
    // No signature path is given, so minisign looks for the message's name plus ".minisig", which
    // is where ours was just written.
    ToolRun r = run(QStringLiteral("minisign"), {QStringLiteral("-V"), QStringLiteral("-p"), testPublicKeyPath(), QStringLiteral("-m"), msg});
    EXPECT_EQ(r.status, 0) << r.out.toStdString();
    // The tool prints the trusted comment from the signature file, so this also shows that the
    // comment passed to sign arrives intact.
    EXPECT_TRUE(r.out.contains(QStringLiteral("Trusted comment: by qx"))) << r.out.toStdString();

    // minisign's, prehashed (its default) and legacy, checked by us.
    for (const QStringList& extra : {QStringList{}, QStringList{QStringLiteral("-l")}}) {
        const QString sig = dir + QStringLiteral("/stock.minisig");
        // The signature goes to its own file through -x, leaving ours alone. The second round
        // overwrites the first one's.
        r = run(QStringLiteral("minisign"), QStringList{QStringLiteral("-S"), QStringLiteral("-s"), testKeyPath(),
                                                        QStringLiteral("-x"), sig, QStringLiteral("-m"), msg} + extra);
        ASSERT_EQ(r.status, 0) << r.out.toStdString();
        QString error;
        EXPECT_TRUE(Minisign::verify(readFile(msg), readFile(sig), testPublicKey(), &error)) << error.toStdString();
        // The list of extra options doubles as the expected answer: empty means the prehashed
        // default, and "-l" means legacy, so the flag must be false.
        EXPECT_EQ(Minisign::parseSignature(readFile(sig))->prehashed, extra.isEmpty());
        // One byte more in the message and it no longer verifies.
        EXPECT_FALSE(Minisign::verify(readFile(msg) + 'x', readFile(sig), testPublicKey(), &error));
    }
}

TEST(Minisign, KeysWithAndWithoutPassword) {
    const QString dir = makeTempDir();
    const QString sec = dir + QStringLiteral("/k.key"), pub = dir + QStringLiteral("/k.pub");
    QString error;
    // A key that the stock tool protected with a password (made once: scrypt at minisign's cost
    // takes seconds and a gigabyte).
    const QString keys = sourceDir() + QStringLiteral("/tests/update/keys/");
    const QByteArray protectedKey = readFile(keys + QStringLiteral("test-protected.key"));
    EXPECT_FALSE(Minisign::parseSecretKey(protectedKey, {}, &error));
    EXPECT_EQ(error, QStringLiteral("this key is protected by a password"));
    const auto opened = Minisign::parseSecretKey(protectedKey, "test words", &error);
    ASSERT_TRUE(opened) << error.toStdString();
    // The public key is derived from the opened secret key and compared with the one in the tool's
    // own file, which shows that the decryption gave the right bytes and not merely that parsing
    // succeeded.
    EXPECT_EQ(Minisign::publicKeyOf(*opened), *Minisign::parsePublicKey(readFile(keys + QStringLiteral("test-protected.pub"))));

    // The same format at scrypt's lowest cost, to try a wrong password quickly.
    const Minisign::SecretKey plain = testKey();
    QByteArray sealed = plain.keyId + plain.key;
    QByteArray checksum(32, Qt::Uninitialized);
    // The checksum is BLAKE2b over the algorithm mark, key id and key. It is appended before the
    // encryption below, so it gets encrypted too. A wrong password yields another stream, the
    // decrypted checksum no longer fits the decrypted key, and that is how the mistake can be
    // noticed.
    const QByteArray summed = "Ed" + sealed;
    crypto_generichash(reinterpret_cast<unsigned char*>(checksum.data()), 32, reinterpret_cast<const unsigned char*>(summed.constData()),
                       size_t(summed.size()), nullptr, 0);
    sealed += checksum;
    const QByteArray salt = randomBytes(32);
    const quint64 ops = crypto_pwhash_scryptsalsa208sha256_OPSLIMIT_MIN, mem = crypto_pwhash_scryptsalsa208sha256_MEMLIMIT_MIN;
    // The scrypt output is used directly as a key stream, so it must be as long as everything to
    // be sealed: id, key and checksum.
    QByteArray stream(sealed.size(), Qt::Uninitialized);
    ASSERT_EQ(crypto_pwhash_scryptsalsa208sha256(reinterpret_cast<unsigned char*>(stream.data()), size_t(stream.size()), "pw", 2,
                                                 reinterpret_cast<const unsigned char*>(salt.constData()), ops, size_t(mem)), 0);
    for (qsizetype i = 0; i < sealed.size(); ++i)
        sealed[i] = char(sealed[i] ^ stream[i]);
    // The two limits are stored as 64-bit little-endian numbers, operations first, then memory. An
    // operations limit of 32768 (0x8000), for example, puts 0x80 in byte 1 and zeros in the other
    // seven.
    QByteArray le(16, '\0');
    for (int i = 0; i < 8; ++i) {
        le[i] = char(ops >> (8 * i));
        le[8 + i] = char(mem >> (8 * i));
    }
    // The order is fixed by the format: three two-letter marks for signature, key derivation and
    // checksum, then salt, limits and the sealed part. The salt and limits stay readable because
    // they are needed to derive the stream again.
    const QByteArray cheap = "untrusted comment: x\n" + ("EdScB2" + salt + le + sealed).toBase64() + '\n';
    EXPECT_FALSE(Minisign::parseSecretKey(cheap, "wrong", &error));
    EXPECT_EQ(error, QStringLiteral("wrong password for this key"));
    const auto cheapKey = Minisign::parseSecretKey(cheap, "pw", &error);
    ASSERT_TRUE(cheapKey) << error.toStdString();
    EXPECT_EQ(cheapKey->key, plain.key);

    // A key of our own making, without a password, is one minisign signs with.
    const Minisign::KeyPair pair = Minisign::generate();
    writeFile(sec, Minisign::secretKeyFile(pair.secretKey));
    writeFile(pub, Minisign::publicKeyFile(pair.publicKey));
    writeFile(dir + QStringLiteral("/m"), "hello");
    // The signature lands beside the message as "m.minisig", and the next call finds it there, so
    // these two runs must stay in this order.
    EXPECT_EQ(run(QStringLiteral("minisign"), {QStringLiteral("-S"), QStringLiteral("-s"), sec, QStringLiteral("-m"), dir + QStringLiteral("/m")}).status, 0);
    EXPECT_EQ(run(QStringLiteral("minisign"), {QStringLiteral("-V"), QStringLiteral("-p"), pub, QStringLiteral("-m"), dir + QStringLiteral("/m")}).status, 0);

    // A damaged key: its secret seed no longer makes its public half.
    QByteArray raw = QByteArray::fromBase64(readFile(testKeyPath()).split('\n')[1]);
    raw[70] = char(raw[70] ^ 1);
    EXPECT_FALSE(Minisign::parseSecretKey("untrusted comment: x\n" + raw.toBase64() + '\n', {}, &error));
    EXPECT_FALSE(Minisign::parseSecretKey("garbage", {}, &error));
}

// The team is nothing but the signer's key id as text: 16 upper-case hex digits for 8 bytes. The
// details text and the updater must both report that same string, and an unsigned bundle must have
// no team at all, as opposed to an empty one.
TEST_F(SignedBundle, VerifiesAndNamesItsKeyAsTheTeam) {
    const BundleSignature::Verified v = BundleSignature::verify(bundle);
    ASSERT_TRUE(v.ok) << v.error.toStdString();
    EXPECT_EQ(v.key, testPublicKey());
    const QString id = Minisign::keyIdText(testPublicKey().keyId);
    EXPECT_EQ(id.size(), 16);
    EXPECT_EQ(id, id.toUpper());
    EXPECT_TRUE(BundleSignature::details(bundle).contains(QStringLiteral("TeamIdentifier=") + id));
    EXPECT_EQ(Updater::team(bundle), id);

    const QString unsigned_ = dir + QStringLiteral("/Unsigned.app");
    makeBundle(unsigned_, QStringLiteral("1.0"));
    EXPECT_TRUE(BundleSignature::details(unsigned_).contains(QStringLiteral("TeamIdentifier=not set")));
    EXPECT_EQ(Updater::team(unsigned_), std::nullopt);
    EXPECT_FALSE(BundleSignature::verify(unsigned_).ok);
}

// Each case makes one kind of change to a fresh copy and names a part of the error it must cause.
// Checking the reason matters: a bundle refused for some other cause would otherwise hide a check
// that no longer works.
TEST_F(SignedBundle, AnyChangeAfterSigningBreaksIt) {
    const QString c = bundle + QStringLiteral("/Contents");
    struct Case {
        const char* name;
        std::function<void()> change;
        const char* reason;
    } cases[] = {
        {"file changed", [&] { writeFile(c + QStringLiteral("/Resources/MenuIcon.png"), "other"); }, "was changed after signing"},
        {"file added", [&] { writeFile(c + QStringLiteral("/Resources/extra.txt"), "x"); }, "is not in the manifest"},
        {"folder added", [&] { QDir().mkpath(c + QStringLiteral("/Frameworks")); }, "is not in the manifest"},
        {"link removed", [&] { QFile::remove(c + QStringLiteral("/Resources/Icon.png")); }, "is missing"},
        {"file removed, its link left dangling", [&] { QFile::remove(c + QStringLiteral("/Resources/MenuIcon.png")); }, "leads nowhere"},
        {"mode changed", [&] { QFile::setPermissions(c + QStringLiteral("/MacOS/quorvix"), QFile::ReadOwner | QFile::WriteOwner); }, "other permissions"},
        // The bundle's own folder is installed as it comes: open to all, anyone could swap its
        // Contents for their own.
        {"bundle folder opened to everyone", [&] { ::chmod(QFile::encodeName(bundle).constData(), 0777); }, "other permissions"},
        {"link retargeted", [&] {
             // The old link has to go first, since creating a link doesn't replace an existing
             // entry. The new target is still inside the bundle, so only a comparison with the
             // signed target can catch it.
             QFile::remove(c + QStringLiteral("/Resources/Icon.png"));
             QFile::link(QStringLiteral("../Info.plist"), c + QStringLiteral("/Resources/Icon.png"));
         }, "leads elsewhere"},
        {"link replaced by a file", [&] {
             // Without this removal the write would follow the link and change its target instead
             // of replacing the link.
             QFile::remove(c + QStringLiteral("/Resources/Icon.png"));
             writeFile(c + QStringLiteral("/Resources/Icon.png"), QByteArray(3000, 'i'));
         }, "of another kind"},
        {"extra file in the signature folder", [&] { writeFile(c + QStringLiteral("/_CodeSignature/CodeResources"), "x"); }, "must hold exactly"},
        {"manifest edited to match", [&] {
             writeFile(c + QStringLiteral("/Resources/extra.txt"), "x");
             QByteArray m = readFile(c + QStringLiteral("/_CodeSignature/Manifest"));
             // A manifest line holds the kind, the octal mode, the hash and the path from the
             // bundle's root. With this line the extra file is listed, so the refusal has to come
             // from the signature over the manifest.
             m += "file 0644 2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881 Contents/Resources/extra.txt\n";
             writeFile(c + QStringLiteral("/_CodeSignature/Manifest"), m);
         }, "signature is not valid"},
        {"another key's signature over the same manifest", [&] {
             const Minisign::KeyPair other = Minisign::generate();
             // This signature is genuine for the manifest, but made by a different key. Only the
             // signature file is replaced, so it no longer fits the key the bundle was signed
             // with.
             writeFile(c + QStringLiteral("/_CodeSignature/Manifest.minisig"),
                       Minisign::sign(readFile(c + QStringLiteral("/_CodeSignature/Manifest")), other.secretKey, QStringLiteral("x")));
         }, "signature is not valid"},
        {"signature folder replaced by a link", [&] {
             // The files behind the link are exactly the signed ones, so only the kind of the
             // entry gives the change away.
             QDir().rename(c + QStringLiteral("/_CodeSignature"), dir + QStringLiteral("/sig"));
             QFile::link(dir + QStringLiteral("/sig"), c + QStringLiteral("/_CodeSignature"));
         }, "is not a folder"},
    };
    const QString pristine = dir + QStringLiteral("/pristine.app");
    // Copied with -a because modes and links are part of what is signed; a plain copy could fail
    // verification before any change was made.
    ASSERT_EQ(run(QStringLiteral("cp"), {QStringLiteral("-a"), bundle, pristine}).status, 0);
    for (const Case& k : cases) {
        // The old bundle must be gone before the copy. If the folder still existed, cp would put
        // the pristine one inside it instead of in its place.
        QDir(bundle).removeRecursively();
        // Left by the case that moves the signature folder out. A rename doesn't replace an
        // existing folder, so clearing it keeps the cases independent of their order.
        QDir(dir + QStringLiteral("/sig")).removeRecursively();
        ASSERT_EQ(run(QStringLiteral("cp"), {QStringLiteral("-a"), pristine, bundle}).status, 0);
        // Shows that the restored copy is valid, so the failure that follows can only come from
        // the change.
        ASSERT_TRUE(BundleSignature::verify(bundle).ok);
        k.change();
        const BundleSignature::Verified v = BundleSignature::verify(bundle);
        EXPECT_FALSE(v.ok) << k.name;
        EXPECT_TRUE(v.error.contains(QString::fromUtf8(k.reason))) << k.name << ": " << v.error.toStdString();
    }
}

TEST(BundleSignature, RefusesToSignWhatCannotBeCovered) {
    const QString dir = makeTempDir();
    const QString bundle = dir + QStringLiteral("/Quorvix.app");
    makeBundle(bundle, QStringLiteral("1.0"));
    // Counted from Contents/Resources, the three steps up reach Contents, the bundle, and then the
    // folder that holds the bundle.
    QFile::link(QStringLiteral("../../.."), bundle + QStringLiteral("/Contents/Resources/up"));
    QString error;
    EXPECT_FALSE(BundleSignature::sign(bundle, testKey(), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("leads out of the bundle"))) << error.toStdString();

    // Each target looks harmless alone; together they climb out.
    QFile::remove(bundle + QStringLiteral("/Contents/Resources/up"));
    QFile::link(QStringLiteral("."), bundle + QStringLiteral("/Contents/here"));
    // Read as plain text, "here/.." cancels out and the path ends at "outside" within the bundle.
    // Followed for real, "here" is Contents itself, so the two steps up reach the bundle and then
    // its parent. The check therefore has to resolve links along the way.
    QFile::link(QStringLiteral("here/../../outside"), bundle + QStringLiteral("/Contents/away"));
    // The target exists, so the link can't be refused merely for leading nowhere.
    writeFile(dir + QStringLiteral("/outside"), "x");
    EXPECT_FALSE(BundleSignature::sign(bundle, testKey(), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("Contents/away"))) << error.toStdString();
}

// The manifest is made of lines with fields parted by spaces, so spaces and line breaks in a name
// must be encoded. So must the percent sign, or two different names could be written alike.
TEST(BundleSignature, OddFileNamesRoundTrip) {
    const QString dir = makeTempDir();
    const QString bundle = dir + QStringLiteral("/Quorvix.app");
    makeBundle(bundle, QStringLiteral("1.0"));
    writeFile(bundle + QStringLiteral("/Contents/Resources/a name with spaces %20 and\nline"), "1");
    writeFile(bundle + QStringLiteral("/Contents/Resources/ünïcödé"), "2");
    QString error;
    ASSERT_TRUE(BundleSignature::sign(bundle, testKey(), &error)) << error.toStdString();
    EXPECT_TRUE(BundleSignature::verify(bundle).ok) << BundleSignature::verify(bundle).error.toStdString();
    // The encoded name cannot be confused with a literal "%20".
    writeFile(bundle + QStringLiteral("/Contents/Resources/a name with spaces %20 and\nline"), "changed");
    EXPECT_FALSE(BundleSignature::verify(bundle).ok);
}

TEST_F(SignedBundle, ApprovedOnlyByTheListedKeys) {
    EXPECT_TRUE(BundleSignature::isApproved(bundle, {testPublicKeyLine()}));
    // A whole public key file, comment line included, is accepted as well as the bare key line.
    EXPECT_TRUE(BundleSignature::isApproved(bundle, {QString::fromUtf8(readFile(testPublicKeyPath()))}));
    const Minisign::KeyPair other = Minisign::generate();
    EXPECT_FALSE(BundleSignature::isApproved(bundle, {QString::fromLatin1(Minisign::publicKeyLine(other.publicKey))}));
    EXPECT_FALSE(BundleSignature::isApproved(bundle, {}));
    // Another key that claims the same id is still another key.
    Minisign::PublicKey impostor = other.publicKey;
    impostor.keyId = testPublicKey().keyId;
    EXPECT_FALSE(BundleSignature::isApproved(bundle, {QString::fromLatin1(Minisign::publicKeyLine(impostor))}));

    // Semicolons and line breaks part the keys, surrounding spaces are dropped, and the empty
    // piece between two semicolons disappears.
    EXPECT_EQ(BundleSignature::splitKeys(QStringLiteral(" a;b ;; c\nd ")), (QStringList{"a", "b", "c", "d"}));
    EXPECT_TRUE(BundleSignature::splitKeys(QString()).isEmpty());
}

TEST_F(SignedBundle, TheToolSignsVerifiesAndShowsDetailsWithTheUpdatersCode) {
    const QString id = Minisign::keyIdText(testPublicKey().keyId);
    ToolRun r = run(codesign(), {QStringLiteral("-dv"), bundle});
    EXPECT_EQ(r.status, 0);
    // The leading line break ties the match to the start of a line, and the trailing one makes
    // sure nothing follows the id.
    EXPECT_TRUE(r.out.contains(QStringLiteral("\nTeamIdentifier=") + id + QLatin1Char('\n'))) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("Identifier=app.quorvix.desktop\n"))) << r.out.toStdString();

    r = run(codesign(), {QStringLiteral("verify"), QStringLiteral("--approved"), testPublicKeyPath(), bundle});
    EXPECT_EQ(r.status, 0) << r.out.toStdString();
    writeFile(bundle + QStringLiteral("/Contents/Resources/extra"), "x");
    r = run(codesign(), {QStringLiteral("verify"), bundle});
    // Exactly 1, the tool's answer for a refused bundle; a crash would show up as -1.
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.contains(QStringLiteral("Contents/Resources/extra is not in the manifest"))) << r.out.toStdString();

    // A release engineer's way with the stock tool: prepare, minisign -S, then check with ours.
    r = run(codesign(), {QStringLiteral("prepare"), QStringLiteral("--pub"), testPublicKeyPath(), bundle});
    ASSERT_EQ(r.status, 0) << r.out.toStdString();
    // The tool names its output after the manifest, so the signature lands as Manifest.minisig in
    // the signature folder, where verification expects it.
    r = run(QStringLiteral("minisign"), {QStringLiteral("-S"), QStringLiteral("-s"), testKeyPath(), QStringLiteral("-m"),
                                         bundle + QStringLiteral("/Contents/_CodeSignature/Manifest")});
    ASSERT_EQ(r.status, 0) << r.out.toStdString();
    EXPECT_TRUE(BundleSignature::verify(bundle).ok) << BundleSignature::verify(bundle).error.toStdString();
    // The bundle's signature is valid here and only the key is a stranger's. The status is the
    // same as for a damaged bundle, so the message is what tells the two apart. This option takes
    // a key line as well as a path.
    r = run(codesign(), {QStringLiteral("verify"), QStringLiteral("--approved"), QString::fromLatin1(Minisign::publicKeyLine(Minisign::generate().publicKey)), bundle});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.contains(QStringLiteral("not approved"))) << r.out.toStdString();

    // And the tool's own signing, with the committed test key.
    r = run(codesign(), {QStringLiteral("sign"), QStringLiteral("--key"), testKeyPath(), bundle});
    EXPECT_EQ(r.status, 0) << r.out.toStdString();
    EXPECT_TRUE(BundleSignature::verify(bundle).ok);
}
