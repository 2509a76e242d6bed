// qx-codesign: signs an application bundle, verifies one, and shows its signature's details, with
// the same code the updater uses to accept a download. See tools/README.md.
#include "update/BundleSignature.h"
#include "update/Minisign.h"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>
#include <QStringList>

#include <cstdio>

#include "qx/BuildConfig.h"

namespace {

using namespace qx;

// Returns 2, so that a script can tell a wrong command line from an operation that failed, for
// which error() returns 1.
int usage() {
    std::fputs("usage:\n"
               "  qx-codesign sign --key <minisign secret key> [--password-file <file>] <bundle>\n"
               "  qx-codesign prepare --pub <minisign public key> <bundle>\n"
               "  qx-codesign verify [--approved <public key file or line>]... [--build-approved] <bundle>\n"
               "  qx-codesign display <bundle>          (also: -dv)\n"
               "  qx-codesign generate <secret key file> <public key file>\n",
               stderr);
    return 2;
}

// The text goes through fputs and not printf, so a percent sign in a path is printed as it stands.
void out(const QString& text) { std::fputs(qPrintable(text + QLatin1Char('\n')), stdout); }
// Prints to stderr and returns 1, so a command can report a failure and end with it in a single
// return statement.
int error(const QString& text) {
    std::fputs(qPrintable(QStringLiteral("qx-codesign: ") + text + QLatin1Char('\n')), stderr);
    return 1;
}

// A path of "-" reads standard input to its end. An empty file gives an empty array, while nullopt
// means only that opening failed, so callers must test the optional before using it.
std::optional<QByteArray> readFile(const QString& path) {
    QFile f(path);
    if (path == QLatin1String("-") ? !f.open(stdin, QIODevice::ReadOnly) : !f.open(QIODevice::ReadOnly))
        return std::nullopt;
    return f.readAll();
}

// QSaveFile writes to a temporary file that commit() puts in place of the target. The chain stops
// at the first step that fails, and without a commit a file already at that path keeps its old
// contents.
bool writeFile(const QString& path, const QByteArray& bytes, QFile::Permissions perms) {
    QSaveFile f(path);
    // The permissions go on the still-empty file before any byte is written, so a secret key is
    // never readable by others, not even for a moment.
    return f.open(QIODevice::WriteOnly) && f.setPermissions(perms) && f.write(bytes) == bytes.size() && f.commit();
}

// Options "--name value" and the positional arguments that remain.
struct Args {
    // A multimap, because --approved may be given several times. For a repeated name, value()
    // returns the one inserted last and values() returns them all.
    QMultiMap<QString, QString> options;
    QStringList flags;
    QStringList positional;
};

// Walks the list once. A name in withValue takes the next argument whatever it looks like; other
// arguments starting with "--" become flags, and the rest, including a lone "-", are positional.
// For example, "--key k.sec app" gives the option --key = k.sec and one positional, app.
Args parse(const QStringList& list, const QStringList& withValue) {
    Args a;
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QString& s = list[i];
        // The bounds test keeps ++i inside the list. A name that comes last has no value and falls
        // through to the flags, so "sign app --key" finds no --key option and prints the usage.
        if (withValue.contains(s) && i + 1 < list.size())
            a.options.insert(s, list[++i]);
        else if (s.startsWith(QLatin1String("--")))
            a.flags << s;
        else
            a.positional << s;
    }
    return a;
}

int sign(const Args& a) {
    if (a.positional.size() != 1 || !a.options.contains(QStringLiteral("--key")))
        return usage();
    const std::optional<QByteArray> keyText = readFile(a.options.value(QStringLiteral("--key")));
    if (!keyText)
        return error(QStringLiteral("the secret key cannot be read"));
    // Stays empty without --password-file, and parseSecretKey then gets an empty password.
    QByteArray password;
    if (a.options.contains(QStringLiteral("--password-file"))) {
        const std::optional<QByteArray> p = readFile(a.options.value(QStringLiteral("--password-file")));
        if (!p)
            return error(QStringLiteral("the password file cannot be read"));
        // Only the text before the first newline counts, so the line end an editor adds is not
        // part of the password. split() returns at least one element even for an empty file, so
        // first() has something to return.
        password = p->split('\n').first();
    }
    QString why;
    const std::optional<Minisign::SecretKey> key = Minisign::parseSecretKey(*keyText, password, &why);
    if (!key)
        return error(why);
    if (!BundleSignature::sign(a.positional.first(), *key, &why))
        return error(why);
    out(QStringLiteral("%1: signed with key %2").arg(a.positional.first(), Minisign::keyIdText(key->keyId)));
    return 0;
}

// Needs only the public key: the secret key stays with minisign, which signs the file whose path
// is printed at the end.
int prepare(const Args& a) {
    if (a.positional.size() != 1 || !a.options.contains(QStringLiteral("--pub")))
        return usage();
    const std::optional<QByteArray> keyText = readFile(a.options.value(QStringLiteral("--pub")));
    // A file that can't be read and one that doesn't parse both end as an empty optional, so they
    // share one error message.
    const std::optional<Minisign::PublicKey> key = keyText ? Minisign::parsePublicKey(*keyText) : std::nullopt;
    if (!key)
        return error(QStringLiteral("not a minisign public key"));
    QString why;
    if (!BundleSignature::prepare(a.positional.first(), *key, &why))
        return error(why);
    out(QStringLiteral("%1/%2/%3: sign it with minisign -S -m <that file>")
            .arg(a.positional.first(), QLatin1String(BundleSignature::folder), QLatin1String(BundleSignature::manifestName)));
    return 0;
}

// The signature is checked first, and an invalid one ends the command before any approved key is
// looked at. The question of whose key signed the bundle comes second, and only when the options
// ask for it.
int verify(const Args& a) {
    if (a.positional.size() != 1)
        return usage();
    const QString bundle = a.positional.first();
    const BundleSignature::Verified v = BundleSignature::verify(bundle);
    if (!v.ok)
        return error(bundle + QStringLiteral(": invalid signature: ") + v.error);
    out(QStringLiteral("%1: valid on disk (%2 entries, %3 bytes)").arg(bundle).arg(v.files).arg(v.bytes));
    out(QStringLiteral("%1: satisfies its signature (key %2)").arg(bundle, Minisign::keyIdText(v.key.keyId)));
    QStringList approved;
    for (const QString& k : a.options.values(QStringLiteral("--approved"))) {
        // The value is taken as a path if such a file exists, and otherwise as the key text
        // itself.
        const std::optional<QByteArray> text = QFile::exists(k) ? readFile(k) : std::optional<QByteArray>(k.toUtf8());
        if (text)
            approved << QString::fromUtf8(*text);
    }
    const bool askBuild = a.flags.contains(QStringLiteral("--build-approved"));
    if (askBuild)
        approved << BundleSignature::splitKeys(QString::fromUtf8(build::updateApprovedKeys));
    // askBuild is tested as well as the list, so --build-approved still leads to the approval
    // check when the build's own list splits into no keys.
    if (!approved.isEmpty() || askBuild) {
        if (!BundleSignature::isApproved(bundle, approved))
            return error(bundle + QStringLiteral(": rejected: the signing key is not approved"));
        out(bundle + QStringLiteral(": accepted: the signing key is approved"));
    }
    return 0;
}

// Returns 0 whatever the details say, so a script that needs a verdict on the signature must use
// verify.
int display(const Args& a) {
    if (a.positional.size() != 1)
        return usage();
    for (const QString& line : BundleSignature::details(a.positional.first()))
        out(line);
    return 0;
}

int generate(const Args& a) {
    if (a.positional.size() != 2)
        return usage();
    const Minisign::KeyPair pair = Minisign::generate();
    // The secret key is written first, for its owner alone; if that fails, the public key is not
    // written. The public key file can be read by everyone.
    if (!writeFile(a.positional[0], Minisign::secretKeyFile(pair.secretKey), QFile::ReadOwner | QFile::WriteOwner) ||
        !writeFile(a.positional[1], Minisign::publicKeyFile(pair.publicKey),
                   QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther))
        return error(QStringLiteral("the key files cannot be written"));
    out(QStringLiteral("key %1: secret key %2, public key %3")
            .arg(Minisign::keyIdText(pair.publicKey.keyId), a.positional[0], a.positional[1]));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // arguments() needs a live application object, so this one is created before the command line
    // is read.
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments().mid(1);
    if (args.isEmpty())
        return usage();
    const QString command = args.takeFirst();
    // One list of value options serves every command, and a new option that takes a value must be
    // added here. --build-approved is left out on purpose of its form: it takes no value, so in
    // "verify --build-approved app" the word app remains the bundle.
    const Args a = parse(args, {QStringLiteral("--key"), QStringLiteral("--password-file"), QStringLiteral("--pub"),
                                QStringLiteral("--approved")});
    if (command == QLatin1String("sign"))
        return sign(a);
    if (command == QLatin1String("prepare"))
        return prepare(a);
    if (command == QLatin1String("verify"))
        return verify(a);
    if (command == QLatin1String("display") || command == QLatin1String("-dv"))
        return display(a);
    if (command == QLatin1String("generate"))
        return generate(a);
    return usage();
}
