// primitives.h - RC4 and AES-CBC from Nettle over plain byte areas, as the security handler
// uses them.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t kAesBlock = 16;

// RC4 (Nettle's arcfour) of in[0, n) into out[0, n) with the key key[0, key_len); out may be
// in. key_len must be 1 to 256 bytes.
void rc4_crypt(const uint8_t* key, size_t key_len, const uint8_t* in, size_t n, uint8_t* out);

// Which way AES-CBC runs.
enum class aes_direction : uint8_t { encrypt, decrypt };

// AES-CBC of in[0, n) into out[0, n) in direction dir, no padding added or removed: key_len
// is 16 (AES-128) or 32 (AES-256), n a multiple of 16, iv the 16-byte initialization vector
// (changed: it ends as the last ciphertext block). out may be in.
void aes_cbc(aes_direction dir, const uint8_t* key, size_t key_len, uint8_t* iv, const uint8_t* in,
             size_t n, uint8_t* out);
