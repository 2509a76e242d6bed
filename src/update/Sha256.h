#pragma once

#include <QByteArray>
#include <QString>

#include <sodium.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace qx {

// SHA-256, incremental. On processors with the SHA extensions the blocks go through them (about
// six times the speed of a portable implementation, which is what keeps checking a whole bundle
// as fast as reading it); elsewhere libsodium's implementation does the work.
class Sha256 {
public:
    Sha256();
    void update(const void* data, size_t size);
    void update(const QByteArray& bytes) { update(bytes.constData(), size_t(bytes.size())); }
    QByteArray final(); // 32 bytes; the hasher is spent afterwards

    static QByteArray of(const QByteArray& bytes);
    // The digest of a file's contents, read in large blocks; none when it cannot be read.
    static std::optional<QByteArray> ofFile(const QString& path);
    // The digest of what remains to be read from an open descriptor (which stays open). When
    // `stop` is given and becomes true, reading ends early with none (checked every 1 MiB).
    static std::optional<QByteArray> ofDescriptor(int fd, const std::atomic<bool>* stop = nullptr);

    // Whether this processor's SHA extensions are used.
    static bool accelerated();

private:
    bool fast_;
    // Accelerated path: our own state and block buffer.
    uint32_t state_[8];
    uint8_t buffer_[64];
    size_t buffered_ = 0;
    uint64_t total_ = 0;
    // Portable path.
    crypto_hash_sha256_state sodium_;
};

} // namespace qx
