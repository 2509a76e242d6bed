/*
 * Runs a program while collecting its standard output, compares version-like names, and builds the
 * environment for the helper's processes. helperEnvironment() relies on numericCompare() to pick
 * the highest Node version under the home folder; run() stands apart from both and blocks its
 * caller until the output has closed and the child has exited.
 */
#include "helper/Shell.h"

#include "helper/Paths.h"
#include "helper/TextLines.h"
#include "platform/Process.h"

#include <QDir>

#include <algorithm>
#include <cerrno>
#include <unistd.h>

namespace qx::Shell {

Result run(const QString& executable, const QStringList& args) {
    int fds[2];
    if (!platform::openPipe(&fds[0], &fds[1])) return {-1, QString()};
    platform::SpawnOptions options;
    options.out = platform::ChildFd::dup(fds[1]);
    options.err = platform::ChildFd::devNullWrite();
    const qint32 pid = platform::spawn(executable, QStringList{executable} + args, options);
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return {-1, QString()};
    }
    QByteArray bytes;
    char buf[65536];
    // End of file comes only when every copy of the write end is closed, which is why the parent
    // gives up its own before reading. An interrupted read is retried; another error ends the loop
    // with the bytes read so far.
    for (;;) {
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n > 0)
            bytes.append(buf, n);
        else if (n == 0 || errno != EINTR)
            break;
    }
    ::close(fds[0]);
    // Waiting comes after draining: a child with more output than the pipe holds would block on
    // its write and never exit.
    const int status = platform::waitForExit(pid);
    return {status, TextLines::decodeUtf8(bytes)};
}

namespace {
bool isDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}
} // namespace

// Orders "v9.11" before "v18.2": the "v" matches, then the runs 9 and 18 are compared as numbers
// rather than by their first characters.
int numericCompare(const QString& a, const QString& b) {
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a.at(i)) && isDigit(b.at(j))) {
            qsizetype ie = i, je = j;
            while (ie < a.size() && isDigit(a.at(ie)))
                ++ie;
            while (je < b.size() && isDigit(b.at(je)))
                ++je;
            // Compare the runs by value without converting: skip leading zeros, then a longer
            // run is larger, and equal lengths compare digit by digit.
            qsizetype is = i, js = j;
            // Stops before the last digit, so a run of zeros still counts as 0.
            while (is < ie - 1 && a.at(is) == u'0')
                ++is;
            while (js < je - 1 && b.at(js) == u'0')
                ++js;
            const qsizetype la = ie - is, lb = je - js;
            if (la != lb) return la < lb ? -1 : 1;
            for (qsizetype k = 0; k < la; ++k) {
                if (a.at(is + k) != b.at(js + k)) return a.at(is + k) < b.at(js + k) ? -1 : 1;
            }
            // Equal runs can differ in length, as "007" and "7" do, so each text moves on by its
            // own.
            i = ie;
            j = je;
            continue;
        }
        if (a.at(i) != b.at(j)) return a.at(i) < b.at(j) ? -1 : 1;
        ++i;
        ++j;
    }
    // At least one text is used up here; the one with characters left is larger, so "v18" comes
    // before "v18.1".
    const qsizetype ra = a.size() - i, rb = b.size() - j;
    return ra == rb ? 0 : (ra < rb ? -1 : 1);
}

QProcessEnvironment helperEnvironment(const QMap<QString, QString>& extra) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QStringList parts;
    // PATH is searched from left to right, so the helper's own Node comes first and the inherited
    // PATH last.
    parts << Paths::helperDir() + QStringLiteral("/.node/bin") << QStringLiteral("/opt/homebrew/bin")
          << QStringLiteral("/usr/local/bin");

    const QString nvm = Paths::home() + QStringLiteral("/.nvm/versions/node");
    // A missing folder yields an empty list, and then no entry is added.
    QStringList versions = QDir(nvm).entryList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Unsorted);
    if (!versions.isEmpty()) {
        std::stable_sort(versions.begin(), versions.end(),
                         [](const QString& x, const QString& y) { return numericCompare(x, y) < 0; });
        parts << nvm + u'/' + versions.last() + QStringLiteral("/bin");
    }

    parts << (env.contains(QStringLiteral("PATH")) ? env.value(QStringLiteral("PATH"))
                                                   : QStringLiteral("/usr/bin:/bin:/usr/sbin:/sbin"));
    env.insert(QStringLiteral("PATH"), parts.join(u':'));
    env.insert(QStringLiteral("QUORVIX_APP"), QStringLiteral("1"));
    // Applied last, so a PATH in extra replaces the whole list built above.
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        env.insert(it.key(), it.value());
    return env;
}

} // namespace qx::Shell
