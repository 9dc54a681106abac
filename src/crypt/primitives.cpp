// primitives.cpp - RC4 and AES-CBC through the system's Nettle.
#include "crypt/primitives.h"

#include <nettle/aes.h>
#include <nettle/arcfour.h>
#include <nettle/cbc.h>

namespace {

// Nettle's CBC mode takes the block cipher as a function over an untyped context.
void aes128_enc(const void* ctx, size_t n, uint8_t* dst, const uint8_t* src) {
    // The cast is unchecked: ctx must point to an aes128_ctx whose encryption key is already set.
    aes128_encrypt(static_cast<const aes128_ctx*>(ctx), n, dst, src);
}
void aes128_dec(const void* ctx, size_t n, uint8_t* dst, const uint8_t* src) {
    aes128_decrypt(static_cast<const aes128_ctx*>(ctx), n, dst, src);
}
void aes256_enc(const void* ctx, size_t n, uint8_t* dst, const uint8_t* src) {
    aes256_encrypt(static_cast<const aes256_ctx*>(ctx), n, dst, src);
}
void aes256_dec(const void* ctx, size_t n, uint8_t* dst, const uint8_t* src) {
    aes256_decrypt(static_cast<const aes256_ctx*>(ctx), n, dst, src);
}

} // namespace

// The cipher state lives for one call, so the keystream restarts each time and data split over two
// calls would come out differently. Encrypting and decrypting are the same XOR.
void rc4_crypt(const uint8_t* key, size_t key_len, const uint8_t* in, size_t n, uint8_t* out) {
    arcfour_ctx ctx;
    arcfour_set_key(&ctx, key_len, key);
    arcfour_crypt(&ctx, n, out, in);
}

void aes_cbc(aes_direction dir, const uint8_t* key, size_t key_len, uint8_t* iv, const uint8_t* in,
             size_t n, uint8_t* out) {
    const bool enc = dir == aes_direction::encrypt;
    const auto cbc = enc ? cbc_encrypt : cbc_decrypt;
    // Every length but 32 takes the AES-128 branch, whose key setup gets no length and reads 16
    // bytes, so key must hold at least that many.
    if (key_len == AES256_KEY_SIZE) {
        aes256_ctx ctx;
        (enc ? aes256_set_encrypt_key : aes256_set_decrypt_key)(&ctx, key);
        cbc(&ctx, enc ? aes256_enc : aes256_dec, AES_BLOCK_SIZE, iv, n, out, in);
    } else {
        aes128_ctx ctx;
        (enc ? aes128_set_encrypt_key : aes128_set_decrypt_key)(&ctx, key);
        // The block function must match the key schedule set above in size and direction; the
        // untyped context would let a mismatch compile.
        cbc(&ctx, enc ? aes128_enc : aes128_dec, AES_BLOCK_SIZE, iv, n, out, in);
    }
}
