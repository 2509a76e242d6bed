/*
 * Unpacks a zip onto the disk through libarchive and gives up at the first entry that breaks a
 * rule. For an entry, unzip checks the name, then the link target or type, then the declared size,
 * rewrites the path to an absolute one under the folder's real path, and copies the data block by
 * block. These checks read the archive's text alone, before that entry is written. Once the writer
 * is closed, the finished tree is walked and its links are resolved on disk, which needs
 * everything to be in place.
 */
#include "update/SafeExtract.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QList>

#include <archive.h>
#include <archive_entry.h>

#include <climits>
#include <cstdlib>
#include <memory>

// Before 3.6.0 the folder-mode fix-up at close followed a link that had replaced a folder.
static_assert(ARCHIVE_VERSION_NUMBER >= 3006000, "libarchive 3.6.0 or later is needed");

namespace qx::SafeExtract {

namespace {

struct ReadCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};
// Freeing a writer that is still open closes it as well, so an early return from unzip also
// applies the folder modes libarchive had put off.
struct WriteCloser {
    void operator()(archive* a) const { archive_write_free(a); }
};

// realpath follows every link and needs the path to exist, so a dangling link or a missing folder
// gives an empty string. Callers must test for that before comparing paths.
QString canonical(const QString& path) {
    char resolved[PATH_MAX];
    if (!::realpath(QFile::encodeName(path).constData(), resolved))
        return QString();
    return QFile::decodeName(resolved);
}

// "." or "./": the folder unpacked into.
bool namesTheFolderItself(const QByteArray& name) {
    // "./" splits into "." and an empty part, and both are passed over. An empty name would also
    // count as the folder, so unzip runs isSafeEntryName first, which refuses it.
    for (const QByteArray& part : name.split('/')) {
        if (!part.isEmpty() && part != ".")
            return false;
    }
    return true;
}

} // namespace

bool isSafeEntryName(const QByteArray& name) {
    if (name.isEmpty() || name.startsWith('/'))
        return false;
    // Whole parts are compared: "a/../b" is refused, while "a..b" is an ordinary name.
    for (const QByteArray& part : name.split('/')) {
        if (part == "..")
            return false;
    }
    return true;
}

bool linkStaysInside(const QByteArray& linkName, const QByteArray& target) {
    if (target.isEmpty() || target.startsWith('/'))
        return false;
    // The parts act as a stack holding the folder reached so far. For "a/b/link" it starts as a,
    // b: the target "../../x" empties it and ends at x, which is accepted, while "../../../x"
    // finds it empty at the third ".." and is refused.
    QList<QByteArray> parts = linkName.split('/');
    while (!parts.isEmpty() && parts.last().isEmpty())
        parts.removeLast(); // "dir/link/" names the link itself
    if (!parts.isEmpty())
        parts.removeLast(); // the link's own name: its target is read from its folder
    for (const QByteArray& p : target.split('/')) {
        if (p.isEmpty() || p == ".")
            continue;
        if (p == "..") {
            if (parts.isEmpty())
                return false;
            parts.removeLast();
        } else {
            parts << p;
        }
    }
    return true;
}

bool linkResolvesInside(const QString& canonicalFolder, const QString& linkPath) {
    const QString resolved = canonical(linkPath);
    // The slash keeps a sibling with the same beginning out: "/tmp/app2/x" does not count as
    // inside "/tmp/app". The folder must already be in canonical form, or nothing would match.
    return !resolved.isEmpty() && (resolved == canonicalFolder || resolved.startsWith(canonicalFolder + QLatin1Char('/')));
}

bool unzip(const QString& archivePath, const QString& folder, QString* error, const Limits& limits,
           const std::atomic<bool>* stop) {
    auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    // Relaxed order is enough, as the flag is read for its own value and no other data depends on
    // it.
    auto stopped = [stop] { return stop && stop->load(std::memory_order_relaxed); };
    // Entries are written by absolute path under the folder's real path, so no link on the way to
    // the folder itself trips the check for writing through links.
    const QString root = canonical(folder);
    if (root.isEmpty() || !QFileInfo(root).isDir())
        return fail(QStringLiteral("%1 is not a folder").arg(folder));

    std::unique_ptr<archive, ReadCloser> in(archive_read_new());
    std::unique_ptr<archive, WriteCloser> out(archive_write_disk_new());
    if (!in || !out)
        return fail(QStringLiteral("out of memory"));
    // Zip is the one format enabled, so an archive of another kind is not recognised.
    archive_read_support_format_zip(in.get());
    // ".." and absolute names are also checked here before the rewrite to absolute paths; these
    // flags are libarchive's own guard for what reaches the disk.
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                  ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    if (archive_read_open_filename(in.get(), QFile::encodeName(archivePath).constData(), 1 << 16) != ARCHIVE_OK)
        return fail(QStringLiteral("not a zip archive: %1").arg(QString::fromUtf8(archive_error_string(in.get()))));

    const QByteArray rootBytes = QFile::encodeName(root);
    qint64 entries = 0, total = 0;
    archive_entry* entry = nullptr;
    for (;;) {
        if (stopped())
            return fail(QStringLiteral("stopped"));
        const int r = archive_read_next_header(in.get(), &entry);
        if (r == ARCHIVE_EOF)
            break;
        // A warning still leaves a usable header, so reading goes on; other results mean the entry
        // cannot be relied on.
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN)
            return fail(QStringLiteral("damaged archive: %1").arg(QString::fromUtf8(archive_error_string(in.get()))));
        // Counted before the name is looked at, so skipped "./" entries use up the limit too.
        // Exactly maxEntries entries still pass.
        if (++entries > limits.maxEntries)
            return fail(QStringLiteral("more than %1 entries").arg(limits.maxEntries));

        const char* rawName = archive_entry_pathname(entry);
        // A deep copy, because setting the entry's path further down replaces the string rawName
        // points to, and the name is still needed for messages. A null name becomes empty and is
        // refused.
        const QByteArray name = rawName ? QByteArray(rawName) : QByteArray();
        if (!isSafeEntryName(name))
            return fail(QStringLiteral("unsafe entry name \"%1\"").arg(QString::fromUtf8(name)));
        const mode_t type = archive_entry_filetype(entry);
        if (namesTheFolderItself(name)) {
            // "./", as tools that archive "." write it: the folder is ours and stays private,
            // whatever permissions the archive gives it.
            if (type != AE_IFDIR)
                return fail(QStringLiteral("entry \"%1\" would replace the folder").arg(QString::fromUtf8(name)));
            continue;
        }
        const char* hardlink = archive_entry_hardlink(entry);
        // Tested before the type, so a hard link is judged by where it points. Its target is named
        // from the archive's root, so it is checked in relative form and then made absolute like
        // the entry's own path; left relative, it would be looked up from the process's working
        // directory.
        if (hardlink) {
            // Zip has no hard links today, but libarchive's reader may learn them: same rules.
            if (!isSafeEntryName(hardlink))
                return fail(QStringLiteral("hard link \"%1\" leads out of the folder").arg(QString::fromUtf8(name)));
            archive_entry_set_hardlink(entry, (rootBytes + '/' + hardlink).constData());
        } else if (type == AE_IFLNK) {
            // The target is checked but not rewritten, since the system reads it from the link's
            // own folder.
            const char* target = archive_entry_symlink(entry);
            if (!target || !linkStaysInside(name, target))
                return fail(QStringLiteral("link \"%1\" leads out of the folder").arg(QString::fromUtf8(name)));
        } else if (type != AE_IFREG && type != AE_IFDIR) {
            return fail(QStringLiteral("\"%1\" is not a file, a folder or a link").arg(QString::fromUtf8(name)));
        }
        // An early refusal before anything of the entry is written. Comparing with what is left,
        // instead of adding the declared size to total, cannot overflow on a huge claim. An entry
        // may give no size or a wrong one, so the data loop counts again.
        if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > limits.maxTotalBytes - total)
            return fail(QStringLiteral("more than %1 bytes").arg(limits.maxTotalBytes));
        const QByteArray destination = rootBytes + '/' + name;
        archive_entry_set_pathname(entry, destination.constData());
        // The writer applies modes exactly, without the umask, so the extra bits are masked here:
        // 04755 becomes 0755.
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);

        if (archive_write_header(out.get(), entry) != ARCHIVE_OK)
            return fail(QStringLiteral("\"%1\" cannot be written: %2")
                            .arg(QString::fromUtf8(name), QString::fromUtf8(archive_error_string(out.get()))));
        // A hard link shares the data of the file it names, and folders and symbolic links have
        // none to copy.
        if (type == AE_IFREG && !hardlink) {
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            for (;;) {
                if (stopped())
                    return fail(QStringLiteral("stopped"));
                const int rb = archive_read_data_block(in.get(), &block, &size, &offset);
                if (rb == ARCHIVE_EOF)
                    break;
                if (rb != ARCHIVE_OK)
                    return fail(QStringLiteral("damaged archive: %1").arg(QString::fromUtf8(archive_error_string(in.get()))));
                total += qint64(size);
                // Checked before the write, so the block that crosses the limit never reaches the
                // disk.
                if (total > limits.maxTotalBytes)
                    return fail(QStringLiteral("more than %1 bytes").arg(limits.maxTotalBytes));
                if (archive_write_data_block(out.get(), block, size, offset) != ARCHIVE_OK)
                    return fail(QStringLiteral("\"%1\" cannot be written: %2")
                                    .arg(QString::fromUtf8(name), QString::fromUtf8(archive_error_string(out.get()))));
            }
        }
        if (archive_write_finish_entry(out.get()) != ARCHIVE_OK)
            return fail(QStringLiteral("\"%1\" cannot be written: %2")
                            .arg(QString::fromUtf8(name), QString::fromUtf8(archive_error_string(out.get()))));
    }
    // Folder permissions are applied now, after their contents were written.
    if (archive_write_close(out.get()) != ARCHIVE_OK)
        return fail(QStringLiteral("cannot finish: %1").arg(QString::fromUtf8(archive_error_string(out.get()))));
    // Every link, however it came to be (a hard link to a link is one too), must lead inside.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    // The iterator lists links without descending into them, and the System filter makes it list
    // dangling ones, which are then refused. Links that were in the folder before unpacking are
    // checked as well.
    while (it.hasNext()) {
        const QString path = it.next();
        if (it.fileInfo().isSymLink() && !linkResolvesInside(root, path))
            return fail(QStringLiteral("link \"%1\" leads out of the folder").arg(path.mid(root.size() + 1)));
    }
    return true;
}

} // namespace qx::SafeExtract
