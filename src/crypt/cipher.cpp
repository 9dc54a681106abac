// cipher.cpp - an object's strings and streams decrypted and encrypted with its own key
// (ISO 32000-1, 7.6.2, Algorithm 1; ISO 32000-2, 7.6.3).
#include <sys/random.h>

#include <nettle/aes.h>
#include <nettle/md5.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "crypt/primitives.h"
#include "crypt/security.h"

namespace {

// The key of obj's bytes into key (room for 32 bytes); its length, 0 when s holds no key fit
// for the method. AES-256 uses the file key itself; RC4 and AES-128 the MD5 hash of the
// file key, the low three bytes of the object number and the low two of the generation
// (low byte first), and "sAlT" for AES (Algorithm 1), cut to the file key's length plus 5,
// at most 16 bytes (AES-128 takes all 16).
size_t object_key(const security& s, const crypt_object& obj, uint8_t* key) {
    if (s.key_len == 0 || s.key_len > sizeof s.key) return 0;
    if (obj.method == crypt_method::aes_256) {
        if (s.key_len != AES256_KEY_SIZE) return 0;
        std::memcpy(key, s.key, AES256_KEY_SIZE);
        return AES256_KEY_SIZE;
    }
    const uint64_t num = uint64_t(obj.num), gen = uint64_t(obj.gen);
    const uint8_t ids[5] = {uint8_t(num), uint8_t(num >> 8), uint8_t(num >> 16), uint8_t(gen),
                            uint8_t(gen >> 8)};
    md5_ctx md;
    md5_init(&md);
    md5_update(&md, s.key_len, s.key);
    md5_update(&md, sizeof ids, ids);
    const bool aes = obj.method == crypt_method::aes_128;
    if (aes) md5_update(&md, 4, reinterpret_cast<const uint8_t*>("sAlT"));
    md5_digest(&md, MD5_DIGEST_SIZE, key);
    return aes ? AES128_KEY_SIZE : std::min<size_t>(s.key_len + 5, MD5_DIGEST_SIZE);
}

// Fills iv with kAesBlock bytes from getrandom(2); false when the system gives none.
bool random_iv(uint8_t* iv) {
    size_t got = 0;
    while (got < kAesBlock) {
        const ssize_t n = getrandom(iv + got, kAesBlock - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += size_t(n);
    }
    return true;
}

} // namespace

size_t decrypt_object_bytes(const security& s, const crypt_object& obj, std::string_view in,
                            char* out) noexcept {
    auto* dst = reinterpret_cast<uint8_t*>(out);
    const auto* src = reinterpret_cast<const uint8_t*>(in.data());
    if (obj.method == crypt_method::identity) {
        if (!in.empty()) std::memmove(dst, src, in.size());
        return in.size();
    }
    uint8_t key[AES256_KEY_SIZE];
    const size_t key_len = object_key(s, obj, key);
    if (key_len == 0) return 0;
    if (obj.method == crypt_method::rc4) {
        rc4_crypt(key, key_len, src, in.size(), dst);
        return in.size();
    }
    if (in.size() < kAesBlock) return 0;
    uint8_t iv[kAesBlock];
    std::memcpy(iv, src, kAesBlock);
    // Whole blocks after the IV, moved to out first so that out may be in itself.
    const size_t n = (in.size() - kAesBlock) / kAesBlock * kAesBlock;
    if (n == 0) return 0;
    std::memmove(dst, src + kAesBlock, n);
    aes_cbc(aes_direction::decrypt, key, key_len, iv, dst, n, dst);
    // PKCS#5: the last byte says how many bytes of its value end the data.
    const uint8_t pad = dst[n - 1];
    if (pad == 0 || pad > kAesBlock) return n;
    for (size_t i = n - pad; i < n; ++i)
        if (dst[i] != pad) return n;
    return n - pad;
}

size_t encrypted_size_max(crypt_method m, size_t n) noexcept {
    if (m == crypt_method::identity || m == crypt_method::rc4) return n;
    return n > SIZE_MAX - 2 * kAesBlock ? SIZE_MAX : n + 2 * kAesBlock;
}

bool encrypt_object_bytes(const security& s, const crypt_object& obj, std::string_view in,
                          char* out, size_t* out_len) noexcept {
    *out_len = 0;
    auto* dst = reinterpret_cast<uint8_t*>(out);
    const auto* src = reinterpret_cast<const uint8_t*>(in.data());
    if (obj.method == crypt_method::identity) {
        if (!in.empty()) std::memcpy(dst, src, in.size());
        *out_len = in.size();
        return true;
    }
    uint8_t key[AES256_KEY_SIZE];
    const size_t key_len = object_key(s, obj, key);
    if (key_len == 0) return false;
    if (obj.method == crypt_method::rc4) {
        rc4_crypt(key, key_len, src, in.size(), dst);
        *out_len = in.size();
        return true;
    }
    uint8_t iv[kAesBlock];
    if (!random_iv(iv)) return false;
    std::memcpy(dst, iv, kAesBlock);
    const size_t pad = kAesBlock - in.size() % kAesBlock;
    if (!in.empty()) std::memcpy(dst + kAesBlock, src, in.size());
    std::memset(dst + kAesBlock + in.size(), int(pad), pad);
    const size_t n = in.size() + pad;
    aes_cbc(aes_direction::encrypt, key, key_len, iv, dst + kAesBlock, n, dst + kAesBlock);
    *out_len = kAesBlock + n;
    return true;
}
