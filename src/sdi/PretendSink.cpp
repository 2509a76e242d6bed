#include "sdi/PretendSink.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qx {

namespace {

bool safeByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
}

QByteArray safeKey(const QString& key) {
    const QByteArray utf8 = key.toUtf8();
    const bool dotsAlone = utf8 == "." || utf8 == "..";
    QByteArray out;
    for (const char c : utf8) {
        if (safeByte(c) && !dotsAlone)
            out.append(c);
        else
            out.append('%').append(QByteArray::number(std::uint8_t(c), 16).rightJustified(2, '0').toUpper());
    }
    return out;
}

bool writeAll(int fd, const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= std::size_t(w);
    }
    return true;
}

// A new file made in the folder (never an existing name, so never through a link), then renamed
// over the target: rename replaces a link at the target rather than following it, and a reader
// sees the old picture or the new one, never half of one.
bool replaceFile(const QString& folder, const QString& target, std::span<const std::uint8_t> bytes) {
    QByteArray temp = QFile::encodeName(folder + QStringLiteral("/.qx-sdi-XXXXXX"));
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = writeAll(fd, bytes.data(), bytes.size()) && ::fchmod(fd, 0644) == 0;
    ok = ::close(fd) == 0 && ok;
    if (ok)
        ok = ::rename(temp.constData(), QFile::encodeName(target).constData()) == 0;
    if (!ok)
        ::unlink(temp.constData());
    return ok;
}

} // namespace

PretendSink::PretendSink(QString name, QString key, QString folder, Clock clock)
    : name_(std::move(name)), key_(std::move(key)), folder_(std::move(folder)),
      path_(folder_ + QLatin1Char('/') + fileName(key_)),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })) {}

PretendSink::~PretendSink() = default;

QString PretendSink::fileName(const QString& key) {
    return QStringLiteral("qx-sdi-") + QString::fromLatin1(safeKey(key)) + QStringLiteral(".jpg");
}

void PretendSink::send(const QXPixelBuffer& frame) {
    sent_.fetch_add(1, std::memory_order_relaxed);
    const auto now = clock_();
    if (lastSave_ && now - *lastSave_ <= std::chrono::seconds(1))
        return;
    lastSave_ = now;
    if (!frame.base || frame.width <= 0 || frame.height <= 0 || frame.bytesPerRow < std::size_t(frame.width) * 4 ||
        frame.pixelFormat != kQXPixelFormat32BGRA)
        return;
    if (!encoder_ || encoder_->width() != frame.width || encoder_->height() != frame.height)
        encoder_ = std::make_unique<decklink::JpegEncoder>(frame.width, frame.height);
    // libjpeg's default quality; the alpha byte is not part of a JPEG.
    const auto jpeg = encoder_->encode(frame.base, frame.bytesPerRow, 75);
    if (jpeg.empty())
        return;
    // A failed write is not reported: the next frame a second later tries again.
    replaceFile(folder_, path_, jpeg);
}

} // namespace qx
