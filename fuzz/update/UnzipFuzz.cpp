// Arbitrary bytes as an update archive: unpacking never crashes, and whatever it accepts stays
// inside the work folder (nothing appears beside it, every link resolves inside it) and leaves
// the work folder's own permissions alone.
#include "update/SafeExtract.h"

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace {

namespace fs = std::filesystem;

// An archive may leave folders its owner cannot list or write, and names that are not UTF-8,
// which a QDir removal cannot take away: the next input would then unpack over the last one's
// files, and the fuzzer's temporary folder would stay behind in /tmp. Folders are opened up top
// down, then everything goes by its bytes.
void openUp(const fs::path& dir) {
    std::error_code ec;
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
    for (const fs::directory_entry& entry : fs::directory_iterator(dir, ec)) {
        if (entry.is_directory(ec) && !entry.is_symlink(ec))
            openUp(entry.path());
    }
}

void remove(const QString& folder) {
    const fs::path dir(QFile::encodeName(folder).toStdString());
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(dir, ec)))
        return;
    openUp(dir);
    fs::remove_all(dir, ec);
    if (ec)
        std::abort(); // a stale folder would make every later input unpack over it
}

struct Root {
    QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/qx-fuzz-unzip-XXXXXX")};
    ~Root() { remove(dir.path() + QStringLiteral("/work")); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Root r;
    const QTemporaryDir& root = r.dir;
    const QString archive = root.path() + QStringLiteral("/in.zip");
    const QString work = root.path() + QStringLiteral("/work");
    remove(work);
    QDir().mkpath(work);
    const QFile::Permissions workPermissions = QFileInfo(work).permissions();
    {
        QFile f(archive);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        f.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    QString error;
    const bool ok = qx::SafeExtract::unzip(archive, work, &error, {1 << 20, 1000});
    // Nothing beside the work folder and the archive.
    const QStringList beside = QDir(root.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    if (beside != QStringList{QStringLiteral("in.zip"), QStringLiteral("work")})
        std::abort();
    // The work folder itself is not the archive's to change.
    if (QFileInfo(work).permissions() != workPermissions)
        std::abort();
    if (ok) {
        const QString real = QFileInfo(work).canonicalFilePath();
        QDirIterator it(work, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (it.fileInfo().isSymLink() && !qx::SafeExtract::linkResolvesInside(real, path))
                std::abort();
        }
    }
    return 0;
}
