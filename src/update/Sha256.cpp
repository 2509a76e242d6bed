/*
 * Computes SHA-256 through one of two engines, picked when a hasher is constructed: the x86 SHA
 * instructions or libsodium. On the fast path, update passes whole 64-byte blocks to
 * compressBlocks and keeps the remainder in buffer_, and final sends the padding through update
 * before writing out the state. The static helpers feed a hasher of their own. A hasher gives one
 * digest, since final does not reset it.
 */
#include "update/Sha256.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define QX_SHA_X86 1
#endif

namespace qx {

namespace {

constexpr uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                  0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

#ifdef QX_SHA_X86
// Aligned to 16 bytes because compressBlocks reads four constants at a time with an aligned load.
alignas(16) constexpr uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// All three features are required because compressBlocks is compiled to use them. A CPUID leaf the
// processor lacks counts as no support.
bool cpuHasShaExtensions() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return false;
    const bool ssse3 = c & (1u << 9), sse41 = c & (1u << 19);
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d))
        return false;
    const bool sha = b & (1u << 29);
    return ssse3 && sse41 && sha;
}

// Four rounds at a time with the SHA extensions. The state is kept as the two halves the round
// instruction wants (ABEF and CDGH); the message schedule rotates through four registers.
__attribute__((target("sha,sse4.1,ssse3"))) void compressBlocks(uint32_t state[8], const uint8_t* data,
                                                                  size_t blocks) {
    // Reverses the bytes within each 32-bit word, as SHA-256 reads its message big-endian: bytes
    // 01 02 03 04 become 0x01020304.
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    __m128i tmp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0]));
    __m128i s1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4]));
    tmp = _mm_shuffle_epi32(tmp, 0xB1); // CDAB
    s1 = _mm_shuffle_epi32(s1, 0x1B); // EFGH
    __m128i s0 = _mm_alignr_epi8(tmp, s1, 8); // ABEF
    s1 = _mm_blend_epi16(s1, tmp, 0xF0); // CDGH

    for (; blocks; --blocks, data += 64) {
        const __m128i abefSaved = s0, cdghSaved = s1;
        // A sliding window over the last sixteen schedule words, four to a register. Group g
        // covers rounds 4g to 4g+3 and uses w[g % 4].
        __m128i w[4];
#pragma GCC unroll 16
        for (int g = 0; g < 16; ++g) {
            if (g < 4)
                w[g] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * g)), byteSwap);
            __m128i msg = _mm_add_epi32(w[g % 4], _mm_load_si128(reinterpret_cast<const __m128i*>(&kRound[4 * g])));
            // Does two rounds with the low two words of msg. The result is the new ABEF, and the
            // old ABEF serves as the new CDGH, so the halves swap roles; the second call, fed the
            // upper two words, swaps them back.
            s1 = _mm_sha256rnds2_epu32(s1, s0, msg);
            // Finishes the four words for the next group. At g = 3 that is W16 to W19 in w[0]: the
            // alignr picks out W9 to W12, the words seven back, and msg2 adds the part that
            // depends on the words two back. Group 15 has no successor, so this ends at 14.
            if (g >= 3 && g <= 14) {
                __m128i& next = w[(g + 1) % 4];
                next = _mm_add_epi32(next, _mm_alignr_epi8(w[g % 4], w[(g + 3) % 4], 4));
                next = _mm_sha256msg2_epu32(next, w[g % 4]);
            }
            msg = _mm_shuffle_epi32(msg, 0x0E);
            s0 = _mm_sha256rnds2_epu32(s0, s1, msg);
            // Starts the words needed three groups later. It must follow the step above, which
            // still reads this register's unchanged words.
            if (g >= 1 && g <= 12)
                w[(g + 3) % 4] = _mm_sha256msg1_epu32(w[(g + 3) % 4], w[g % 4]);
        }
        s0 = _mm_add_epi32(s0, abefSaved);
        s1 = _mm_add_epi32(s1, cdghSaved);
    }

    tmp = _mm_shuffle_epi32(s0, 0x1B); // FEBA
    s1 = _mm_shuffle_epi32(s1, 0xB1); // DCHG
    s0 = _mm_blend_epi16(tmp, s1, 0xF0); // DCBA
    s1 = _mm_alignr_epi8(s1, tmp, 8); // HGFE
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), s0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), s1);
}
#else
bool cpuHasShaExtensions() { return false; }
// Not reached here: with no extensions reported, update and final take the libsodium branch.
void compressBlocks(uint32_t*, const uint8_t*, size_t) {}
#endif

} // namespace

bool Sha256::accelerated() {
    // Detected once per process; initialisation of a local static is thread-safe.
    static const bool has = cpuHasShaExtensions();
    return has;
}

Sha256::Sha256() : fast_(accelerated()) {
    if (fast_) {
        std::memcpy(state_, kInitial, sizeof state_);
    } else {
        // sodium_init may be called repeatedly and returns a negative number only on failure.
        if (sodium_init() < 0)
            qFatal("libsodium cannot start");
        crypto_hash_sha256_init(&sodium_);
    }
}

void Sha256::update(const void* data, size_t size) {
    if (!fast_) {
        crypto_hash_sha256_update(&sodium_, static_cast<const unsigned char*>(data), size);
        return;
    }
    auto* p = static_cast<const uint8_t*>(data);
    total_ += size;
    // Between calls buffered_ stays below 64. With 36 bytes held, an update of 50 takes 28 to fill
    // the block, compresses it and leaves 22 for the code below.
    if (buffered_) {
        const size_t take = std::min(size, sizeof buffer_ - buffered_);
        std::memcpy(buffer_ + buffered_, p, take);
        buffered_ += take;
        p += take;
        size -= take;
        if (buffered_ < sizeof buffer_)
            return;
        compressBlocks(state_, buffer_, 1);
        buffered_ = 0;
    }
    if (const size_t blocks = size / 64) {
        compressBlocks(state_, p, blocks);
        p += blocks * 64;
        size -= blocks * 64;
    }
    std::memcpy(buffer_, p, size);
    buffered_ = size;
}

QByteArray Sha256::final() {
    QByteArray out(32, Qt::Uninitialized);
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    if (!fast_) {
        crypto_hash_sha256_final(&sodium_, o);
        return out;
    }
    // Taken before padding, because update adds the padding to total_ too.
    const uint64_t bits = total_ * 8;
    uint8_t pad[72] = {0x80};
    // The 0x80 byte, zeros and the 8-byte length must end on a block boundary. With 3 bytes
    // buffered that is 53 + 8, filling one block; with 60 it is 60 + 8, filling two. The longest
    // case, 56 buffered, needs all 72 bytes of pad.
    const size_t padLength = (buffered_ < 56 ? 56 : 120) - buffered_;
    for (int i = 0; i < 8; ++i)
        pad[padLength + i] = uint8_t(bits >> (56 - 8 * i));
    update(pad, padLength + 8);
    for (int i = 0; i < 8; ++i) {
        o[4 * i] = uint8_t(state_[i] >> 24);
        o[4 * i + 1] = uint8_t(state_[i] >> 16);
        o[4 * i + 2] = uint8_t(state_[i] >> 8);
        o[4 * i + 3] = uint8_t(state_[i]);
    }
    return out;
}

QByteArray Sha256::of(const QByteArray& bytes) {
    Sha256 h;
    h.update(bytes);
    return h.final();
}

std::optional<QByteArray> Sha256::ofFile(const QString& path) {
    // With O_NOFOLLOW a path whose last part is a symbolic link fails to open and gives none.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    std::optional<QByteArray> digest = ofDescriptor(fd);
    ::close(fd);
    return digest;
}

std::optional<QByteArray> Sha256::ofDescriptor(int fd, const std::atomic<bool>* stop) {
    Sha256 h;
    // Kept per thread and reused, so hashing many files does not allocate 1 MiB each time.
    static thread_local QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        if (stop && stop->load(std::memory_order_relaxed))
            return std::nullopt;
        // Short reads are fine, as update takes any size. An interrupted read is retried after
        // another look at stop.
        const ssize_t n = ::read(fd, buffer.data(), size_t(buffer.size()));
        if (n > 0)
            h.update(buffer.constData(), size_t(n));
        else if (n == 0)
            return h.final();
        else if (errno != EINTR)
            return std::nullopt;
    }
}

} // namespace qx
