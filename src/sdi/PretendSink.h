#pragma once

#include "decklink/ImageOps.h"
#include "sdi/SDISink.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace qx {

// A sink without a card: counts the frames and writes one of them as a JPEG (libjpeg-turbo at
// libjpeg's default quality, 75; sRGB, as a JPEG is read) at most about once a second, to
// "/tmp/qx-sdi-" + key + ".jpg", so the whole SDI path can be tried and watched without a card.
//
// The key comes from the web page, so it never chooses where the file goes: characters other than
// ASCII letters, digits, "-", "_" and "." are written as %XX (UTF-8 bytes), and a key of "." or
// ".." alone has its dots written so too. The picture is written to a new file in the same folder
// and renamed over the target, so a link that someone else planted at that name is replaced,
// never written through.
class PretendSink final : public SDISink {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr std::int32_t kWidth = 1920;
    static constexpr std::int32_t kHeight = 1080;

    // folder and clock are for tests; the folder is "/tmp" otherwise.
    PretendSink(QString name, QString key, QString folder = QStringLiteral("/tmp"), Clock clock = {});
    ~PretendSink() override;

    // "qx-sdi-" + the key in its safe form + ".jpg".
    static QString fileName(const QString& key);
    QString path() const { return path_; }

    QString name() const override { return name_; }
    std::int32_t width() const override { return kWidth; }
    std::int32_t height() const override { return kHeight; }
    std::uint64_t framesSent() const override { return sent_.load(std::memory_order_relaxed); }
    std::optional<QString> lastError() const override { return std::nullopt; }
    void send(const QXPixelBuffer& frame) override;
    void stop() override {}

private:
    const QString name_;
    const QString key_;
    const QString folder_;
    const QString path_;
    const Clock clock_;
    std::atomic<std::uint64_t> sent_{0};
    std::optional<std::chrono::steady_clock::time_point> lastSave_; // none: the first frame is written
    std::unique_ptr<decklink::JpegEncoder> encoder_;                // for the last frame size seen
};

} // namespace qx
