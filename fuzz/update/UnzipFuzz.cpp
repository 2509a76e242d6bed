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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QTemporaryDir root(QDir::tempPath() + QStringLiteral("/qx-fuzz-unzip-XXXXXX"));
    const QString archive = root.path() + QStringLiteral("/in.zip");
    const QString work = root.path() + QStringLiteral("/work");
    QDir(work).removeRecursively();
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
