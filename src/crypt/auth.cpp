// auth.cpp - authentication with the standard security handler: the dictionary's checks, the
// file key and the password checks of every revision (R2 to R6).
#include <nettle/aes.h>
#include <nettle/md5.h>
#include <nettle/sha2.h>

#include <algorithm>
#include <cstring>

#include "base/limits.h"
#include "crypt/primitives.h"
#include "crypt/security.h"

namespace {

// The padding string of ISO 32000-1, 7.6.3.3, Algorithm 2, step (a).
constexpr uint8_t kPadding[32] = {0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E,
                                  0x56, 0xFF, 0xFA, 0x01, 0x08, 0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68,
                                  0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};
// What R5 and R6 keep in /O and /U: a 32-byte hash, an 8-byte validation salt and an 8-byte
// key salt; /OE and /UE hold the 32-byte file key encrypted.
constexpr size_t kHashBytes = 32, kSaltBytes = 8, kOwnerUserBytes = 48, kWrappedKeyBytes = 32;
// /O and /U before R5 hold 32 bytes; R3 and R4 compare the first 16 of /U.
constexpr size_t kPasswordBlock = 32, kUserCheckBytes = 16;
constexpr size_t kMd5Bytes = MD5_DIGEST_SIZE;

// The bytes of s as Nettle takes them.
const uint8_t* bytes_of(std::string_view s) {
    return reinterpret_cast<const uint8_t*>(s.data());
}

// The settings the checks of the dictionary settle.
struct handler {
    int r = 0;
    size_t key_len = 0; // n of Algorithm 2: the file key's length in bytes
    crypt_method strings = crypt_method::identity, streams = crypt_method::identity;
};

// The method /CFM cfm names at revision r; nullopt when it is unknown or does not fit r
// (V2 and AESV2 belong to R4, AESV3 to R5 and R6).
std::optional<crypt_method> cfm_method(std::string_view cfm, int r) {
    if (cfm.empty() || cfm == "None") return crypt_method::identity;
    if (cfm == "V2" && r == 4) return crypt_method::rc4;
    if (cfm == "AESV2" && r == 4) return crypt_method::aes_128;
    if (cfm == "AESV3" && r >= 5) return crypt_method::aes_256;
    return std::nullopt;
}

// values' /CF entry of that name among its first kMaxCryptFilters; null when it has none.
const crypt_filter_values* find_filter(const encrypt_values& values, std::string_view name) {
    const size_t n = std::min(values.cf.size(), kMaxCryptFilters);
    for (size_t i = 0; i < n; ++i)
        if (values.cf[i].name == name) return &values.cf[i];
    return nullptr;
}

// Sets s to the unsupported or damaged outcome o naming what; returns false.
bool refuse(security& s, auth_outcome o, std::string what) {
    s.outcome = o;
    s.what = std::move(what);
    return false;
}

// The method the filter named by entry (/StmF or /StrF) selects, into *m; false with s's
// outcome set when it names no /CF entry or an unsupported /CFM.
bool resolve_filter(const encrypt_values& v, int r, const char* entry, std::string_view name,
                    crypt_method* m, security& s) {
    if (name.empty() || name == "Identity") {
        *m = crypt_method::identity;
        return true;
    }
    const crypt_filter_values* f = find_filter(v, name);
    if (!f)
        return refuse(s, auth_outcome::unsupported_method,
                      std::string(entry) + " /" + std::string(name) + ", which /CF does not hold");
    const std::optional<crypt_method> found = cfm_method(f->cfm, r);
    if (!found)
        return refuse(s, auth_outcome::unsupported_method,
                      "/CFM /" + f->cfm + " at /R " + std::to_string(r));
    *m = *found;
    return true;
}

// Whether /V fits /R: V1 and V2 go with R2 and R3 (V1 keys are 40 bits), V4 with R4 (crypt
// filters, ISO 32000-1, 7.6.5), V5 with R5 and R6 (ISO 32000-2, 7.6.4); V3 was never published.
bool version_fits(int64_t v, int64_t r) {
    if (r <= 3) return v == 1 || v == 2;
    if (r == 4) return v == 4;
    return v == 5;
}

// The file key's length n for R3 and R4 from /Length in bits (ISO 32000-1, Table 20: a
// multiple of 8 from 40 to 128; absent: 40 for R3, 128 for R4); 0 when it is out of range.
size_t rc4_key_len(const encrypt_values& v, int r) {
    const int64_t bits = v.length != 0 ? v.length : (r == 4 ? 128 : 40);
    if (bits < 40 || bits > 128 || bits % 8 != 0) return 0;
    return size_t(bits / 8);
}

// Checks v's handler, version, revision, key length, methods and the lengths of the strings
// the revision reads, into h; false with s's outcome and what set when any is not supported.
bool check_handler(const encrypt_values& v, handler& h, security& s) {
    if (v.filter != "Standard") {
        std::string what = v.filter.empty() ? "no /Filter" : "/Filter /" + v.filter;
        if (!v.sub_filter.empty()) what += " (/SubFilter /" + v.sub_filter + ")";
        return refuse(s, auth_outcome::unsupported_handler, what);
    }
    if (v.r < 2 || v.r > 6)
        return refuse(s, auth_outcome::unsupported_revision, "/R " + std::to_string(v.r));
    if (!version_fits(v.v, v.r))
        return refuse(s, auth_outcome::unsupported_revision,
                      "/V " + std::to_string(v.v) + " with /R " + std::to_string(v.r));
    h.r = int(v.r);
    if (h.r >= 4) {
        if (!resolve_filter(v, h.r, "/StmF", v.stm_f, &h.streams, s) ||
            !resolve_filter(v, h.r, "/StrF", v.str_f, &h.strings, s))
            return false;
    } else {
        h.strings = h.streams = crypt_method::rc4;
    }
    // AESV2's keys are 128 bits whatever /Length says (ISO 32000-1, 7.6.2).
    const bool aes128 = h.strings == crypt_method::aes_128 || h.streams == crypt_method::aes_128;
    h.key_len = h.r >= 5               ? AES256_KEY_SIZE
                : h.r == 2 || v.v == 1 ? 5
                : aes128               ? 16
                                       : rc4_key_len(v, h.r);
    if (h.key_len == 0)
        return refuse(s, auth_outcome::damaged, "/Length " + std::to_string(v.length));
    const size_t need = h.r >= 5 ? kOwnerUserBytes : kPasswordBlock;
    if (v.o.size() < need)
        return refuse(s, auth_outcome::damaged, "/O of " + std::to_string(v.o.size()) + " bytes");
    if (v.u.size() < need)
        return refuse(s, auth_outcome::damaged, "/U of " + std::to_string(v.u.size()) + " bytes");
    if (h.r >= 5 && v.oe.size() < kWrappedKeyBytes)
        return refuse(s, auth_outcome::damaged, "/OE of " + std::to_string(v.oe.size()) + " bytes");
    if (h.r >= 5 && v.ue.size() < kWrappedKeyBytes)
        return refuse(s, auth_outcome::damaged, "/UE of " + std::to_string(v.ue.size()) + " bytes");
    return true;
}

// ----- R2 to R4 (ISO 32000-1, 7.6.3.3 and 7.6.3.4) -----

// The password padded or cut to 32 bytes (Algorithm 2, step a).
void pad_password(std::string_view pw, uint8_t out[kPasswordBlock]) {
    const size_t n = std::min(pw.size(), kPasswordBlock);
    std::copy_n(pw.data(), n, out); // copy_n, unlike memcpy, takes an empty view's null data
    std::memcpy(out + n, kPadding, kPasswordBlock - n);
}

// Algorithm 2: the file key, h.key_len bytes into key, from the padded user password. Reads
// the first 32 bytes of /O, which check_handler found there.
void file_key_r4(const encrypt_values& v, const handler& h, const uint8_t padded[kPasswordBlock],
                 uint8_t* key) {
    md5_ctx md;
    md5_init(&md);
    md5_update(&md, kPasswordBlock, padded);
    md5_update(&md, kPasswordBlock, bytes_of(v.o));
    const uint32_t p = uint32_t(uint64_t(v.p));
    const uint8_t p_le[4] = {uint8_t(p), uint8_t(p >> 8), uint8_t(p >> 16), uint8_t(p >> 24)};
    md5_update(&md, sizeof p_le, p_le);
    md5_update(&md, v.id0.size(), bytes_of(v.id0));
    if (h.r >= 4 && !v.encrypt_metadata) {
        const uint8_t all_ones[4] = {0xFF, 0xFF, 0xFF, 0xFF};
        md5_update(&md, sizeof all_ones, all_ones);
    }
    uint8_t digest[kMd5Bytes];
    md5_digest(&md, kMd5Bytes, digest);
    if (h.r >= 3) {
        for (int i = 0; i < 50; ++i) {
            md5_update(&md, h.key_len, digest);
            md5_digest(&md, kMd5Bytes, digest);
        }
    }
    std::memcpy(key, digest, h.key_len);
}

// Algorithm 6 (with Algorithm 4 for R2 and 5 for R3 and R4): whether the padded password is
// the user password; its file key into key when it is. Reads the first 32 bytes of /U,
// which check_handler found there.
bool user_key_r4(const encrypt_values& v, const handler& h, const uint8_t padded[kPasswordBlock],
                 uint8_t* key) {
    file_key_r4(v, h, padded, key);
    uint8_t check[kPasswordBlock];
    if (h.r == 2) {
        rc4_crypt(key, h.key_len, kPadding, kPasswordBlock, check);
        return std::memcmp(check, v.u.data(), kPasswordBlock) == 0;
    }
    md5_ctx md;
    md5_init(&md);
    md5_update(&md, kPasswordBlock, kPadding);
    md5_update(&md, v.id0.size(), bytes_of(v.id0));
    md5_digest(&md, kMd5Bytes, check);
    uint8_t round_key[16];
    for (uint8_t i = 0; i < 20; ++i) {
        for (size_t k = 0; k < h.key_len; ++k)
            round_key[k] = uint8_t(key[k] ^ i);
        rc4_crypt(round_key, h.key_len, check, kUserCheckBytes, check);
    }
    return std::memcmp(check, v.u.data(), kUserCheckBytes) == 0;
}

// Algorithm 7 (with Algorithm 3's steps a to d): whether pw is the owner password, by the
// user password it recovers from /O (its first 32 bytes, which check_handler found there);
// the file key into key when it is.
bool owner_key_r4(const encrypt_values& v, const handler& h, std::string_view pw, uint8_t* key) {
    uint8_t padded[kPasswordBlock];
    pad_password(pw, padded);
    uint8_t digest[kMd5Bytes];
    md5_ctx md;
    md5_init(&md);
    md5_update(&md, kPasswordBlock, padded);
    md5_digest(&md, kMd5Bytes, digest);
    if (h.r >= 3) {
        for (int i = 0; i < 50; ++i) {
            md5_update(&md, kMd5Bytes, digest);
            md5_digest(&md, kMd5Bytes, digest);
        }
    }
    uint8_t user[kPasswordBlock];
    std::memcpy(user, v.o.data(), kPasswordBlock);
    if (h.r == 2) {
        rc4_crypt(digest, h.key_len, user, kPasswordBlock, user);
    } else {
        uint8_t round_key[16];
        for (int i = 19; i >= 0; --i) {
            for (size_t k = 0; k < h.key_len; ++k)
                round_key[k] = uint8_t(digest[k] ^ i);
            rc4_crypt(round_key, h.key_len, user, kPasswordBlock, user);
        }
    }
    return user_key_r4(v, h, user, key);
}

// ----- R5 and R6 (Adobe's extension level 3; ISO 32000-2, 7.6.4.3.3) -----

// The hash of a password with an 8-byte salt and, for the owner, the 48 bytes of /U: R5's
// SHA-256, or R6's Algorithm 2.B; 32 bytes into out.
void hash_r6(int r, std::string_view pw, const uint8_t* salt, std::string_view udata,
             uint8_t out[kHashBytes]) {
    pw = pw.substr(0, std::min(pw.size(), kPasswordBytesR5));
    uint8_t k[SHA512_DIGEST_SIZE];
    sha256_ctx first;
    sha256_init(&first);
    sha256_update(&first, pw.size(), bytes_of(pw));
    sha256_update(&first, kSaltBytes, salt);
    sha256_update(&first, udata.size(), bytes_of(udata));
    sha256_digest(&first, SHA256_DIGEST_SIZE, k);
    if (r == 5) {
        std::memcpy(out, k, kHashBytes);
        return;
    }
    // K1 is 64 copies of password, K and udata; E its AES-128-CBC encryption, made in place.
    static constexpr size_t kMaxK1 = 64 * (kPasswordBytesR5 + SHA512_DIGEST_SIZE + kOwnerUserBytes);
    uint8_t e[kMaxK1];
    size_t k_len = SHA256_DIGEST_SIZE;
    for (int round = 1; round <= kMaxR6HashRounds; ++round) {
        const size_t part = pw.size() + k_len + udata.size(); // at most kMaxK1 / 64
        for (size_t i = 0; i < 64; ++i) {
            uint8_t* at = e + i * part;
            std::copy_n(pw.data(), pw.size(), at);
            std::memcpy(at + pw.size(), k, k_len);
            std::copy_n(udata.data(), udata.size(), at + pw.size() + k_len);
        }
        const size_t e_len = part * 64;
        uint8_t iv[kAesBlock];
        std::memcpy(iv, k + 16, kAesBlock);
        aes_cbc(aes_direction::encrypt, k, 16, iv, e, e_len, e);
        // The first 16 bytes of E as a number, modulo 3: 256 is 1 modulo 3, so the sum of
        // the bytes has the same remainder.
        unsigned sum = 0;
        for (size_t i = 0; i < 16; ++i)
            sum += e[i];
        if (sum % 3 == 0) {
            sha256_ctx c;
            sha256_init(&c);
            sha256_update(&c, e_len, e);
            sha256_digest(&c, SHA256_DIGEST_SIZE, k);
            k_len = SHA256_DIGEST_SIZE;
        } else if (sum % 3 == 1) {
            sha384_ctx c;
            sha384_init(&c);
            sha384_update(&c, e_len, e);
            sha384_digest(&c, SHA384_DIGEST_SIZE, k);
            k_len = SHA384_DIGEST_SIZE;
        } else {
            sha512_ctx c;
            sha512_init(&c);
            sha512_update(&c, e_len, e);
            sha512_digest(&c, SHA512_DIGEST_SIZE, k);
            k_len = SHA512_DIGEST_SIZE;
        }
        if (round >= 64 && e[e_len - 1] <= round - 32) break;
    }
    std::memcpy(out, k, kHashBytes);
}

// Algorithm 2.A's check of pw as the user's (owner false: /U, no udata) or the owner's (/O,
// with /U's 48 bytes as udata) password (Algorithms 11 and 12 of ISO 32000-2); when it is,
// the file key unwrapped from /UE or /OE with the key salt's hash (AES-256, no IV) into key.
// Reads 48 bytes of /O and /U and 32 of /OE and /UE, which check_handler found there.
bool key_r6(const encrypt_values& v, int r, std::string_view pw, bool owner, uint8_t* key) {
    const std::string_view entry = owner ? v.o : v.u;
    const std::string_view udata =
        owner ? std::string_view(v.u).substr(0, kOwnerUserBytes) : std::string_view();
    uint8_t hash[kHashBytes];
    hash_r6(r, pw, bytes_of(entry) + kHashBytes, udata, hash);
    if (std::memcmp(hash, entry.data(), kHashBytes) != 0) return false;
    hash_r6(r, pw, bytes_of(entry) + kHashBytes + kSaltBytes, udata, hash);
    uint8_t iv[kAesBlock] = {};
    aes_cbc(aes_direction::decrypt, hash, AES256_KEY_SIZE, iv, bytes_of(owner ? v.oe : v.ue),
            kWrappedKeyBytes, key);
    return true;
}

// Algorithm 13 of ISO 32000-2: whether /Perms, decrypted with the file key (AES-256, one
// block), holds "adb", /P's low 32 bits and /EncryptMetadata's T or F.
bool perms_match(const encrypt_values& v, const uint8_t* key) {
    if (v.perms.size() < kAesBlock) return false;
    uint8_t iv[kAesBlock] = {}, block[kAesBlock];
    aes_cbc(aes_direction::decrypt, key, AES256_KEY_SIZE, iv, bytes_of(v.perms), kAesBlock, block);
    const uint32_t p = uint32_t(uint64_t(v.p));
    const uint32_t got =
        block[0] | uint32_t(block[1]) << 8 | uint32_t(block[2]) << 16 | uint32_t(block[3]) << 24;
    return std::memcmp(block + 9, "adb", 3) == 0 && got == p &&
           block[8] == (v.encrypt_metadata ? 'T' : 'F');
}

// Whether candidate pw is the owner's (owner true) or the user's password; its file key into s.
bool try_password(const encrypt_values& v, const handler& h, std::string_view pw, bool owner,
                  security& s) {
    bool ok = false;
    if (h.r >= 5) {
        ok = key_r6(v, h.r, pw, owner, s.key);
    } else if (owner) {
        ok = owner_key_r4(v, h, pw, s.key);
    } else {
        uint8_t padded[kPasswordBlock];
        pad_password(pw, padded);
        ok = user_key_r4(v, h, padded, s.key);
    }
    if (ok) s.key_len = h.key_len;
    return ok;
}

} // namespace

security authenticate(const auth_request& req) {
    security s;
    if (!req.values) {
        refuse(s, auth_outcome::damaged, "no encryption dictionary");
        return s;
    }
    const encrypt_values& v = *req.values;
    handler h;
    if (!check_handler(v, h, s)) return s;
    s.revision = h.r;
    s.permissions = uint32_t(uint64_t(v.p));
    s.strings = h.strings;
    s.streams = h.streams;
    s.encrypt_metadata = v.encrypt_metadata;
    const std::vector<std::string> candidates = password_candidates(req.password, h.r);
    for (const bool owner : {true, false}) {
        for (const std::string& pw : candidates) {
            if (!try_password(v, h, pw, owner, s)) continue;
            s.outcome = owner ? auth_outcome::owner : auth_outcome::user;
            if (h.r >= 5) s.perms_match = perms_match(v, s.key);
            return s;
        }
    }
    std::memset(s.key, 0, sizeof s.key);
    s.key_len = 0;
    s.outcome = auth_outcome::wrong_password;
    return s;
}

std::optional<crypt_method> named_filter_method(const encrypt_values& values, const security& s,
                                                std::string_view name) noexcept {
    if (name == "Identity") return crypt_method::identity;
    const crypt_filter_values* f = find_filter(values, name);
    if (!f) return std::nullopt;
    return cfm_method(f->cfm, s.revision);
}

bool permits(const security& s, permission p) noexcept {
    auto bit = [&](int n) { return (s.permissions >> (n - 1) & 1) != 0; };
    if (s.revision < 3) {
        switch (p) {
        case permission::fill_forms:
            return bit(6);
        case permission::accessibility:
            return bit(5);
        case permission::assemble:
            return bit(4);
        case permission::print_high:
            return bit(3);
        default:
            return bit(int(p));
        }
    }
    if (p == permission::print_high) return bit(3) && bit(12);
    return bit(int(p));
}
