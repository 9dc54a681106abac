// fuzz_crypt.cpp - fuzz target: the standard security handler's decryption of arbitrary bytes
// with fixed keys, and its authentication of arbitrary encryption dictionary values.
//
// The first byte picks what is fuzzed. Below 128: decryption. The next byte picks the
// method and the state (an RC4 key of 5 or 16 bytes, AES-128, AES-256), the three after it
// are the object number and generation, and the rest is the ciphertext; it is decrypted into
// a separate area and in place (the two must agree), and encrypted and decrypted again (which
// must give it back). From 128: authentication. The values are read from the rest: /R, /V,
// two bytes of /Length, four of /P and a byte of flags (bit 0 /EncryptMetadata false, bit 1
// a /Filter other than Standard), then byte strings each led by its length byte: /O, /U,
// /OE, /UE, /Perms, the first /ID, /StmF and /StrF, one /CF entry's name and /CFM, and the
// password. An authenticated state then decrypts the password's bytes as a string and a
// stream.
#include "crypt/security.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

// An authenticated state with a fixed key of key_len bytes for method m.
security fixed_state(crypt_method m, size_t key_len, int r) {
    security s;
    s.outcome = auth_outcome::user;
    s.revision = r;
    s.key_len = key_len;
    for (size_t i = 0; i < key_len; ++i)
        s.key[i] = uint8_t(0x5A ^ (i * 29));
    s.strings = s.streams = m;
    return s;
}

void fuzz_decrypt(std::string_view in) {
    if (in.size() < 4) return;
    const auto* p = reinterpret_cast<const uint8_t*>(in.data());
    static const security kStates[] = {
        fixed_state(crypt_method::rc4, 5, 2),       fixed_state(crypt_method::rc4, 16, 3),
        fixed_state(crypt_method::aes_128, 16, 4),  fixed_state(crypt_method::aes_256, 32, 6),
        fixed_state(crypt_method::identity, 16, 4),
    };
    const security& s = kStates[p[0] % 5];
    const crypt_object obj = {int64_t(p[1]) | int64_t(p[2]) << 8, p[3], s.streams};
    const std::string_view data = in.substr(4);

    std::vector<char> out(data.size() + 1);
    const size_t n = decrypt_object_bytes(s, obj, data, out.data());
    if (n > data.size()) __builtin_trap();
    std::vector<char> same(data.begin(), data.end());
    same.push_back('\0');
    const size_t m =
        decrypt_object_bytes(s, obj, std::string_view(same.data(), data.size()), same.data());
    if (m != n || std::memcmp(out.data(), same.data(), n) != 0) __builtin_trap();

    std::vector<char> sealed(encrypted_size_max(obj.method, data.size()) + 1);
    size_t sealed_len = 0;
    if (!encrypt_object_bytes(s, obj, data, sealed.data(), &sealed_len)) return;
    if (sealed_len > encrypted_size_max(obj.method, data.size())) __builtin_trap();
    std::vector<char> back(sealed_len + 1);
    const size_t k =
        decrypt_object_bytes(s, obj, std::string_view(sealed.data(), sealed_len), back.data());
    if (k != data.size() || (k && std::memcmp(back.data(), data.data(), k) != 0)) __builtin_trap();
}

// Reads the fields of the authentication input in order.
struct field_reader {
    std::string_view in;

    uint64_t number(size_t bytes) {
        uint64_t v = 0;
        for (size_t i = 0; i < bytes && i < in.size(); ++i)
            v |= uint64_t(uint8_t(in[i])) << (8 * i);
        in.remove_prefix(std::min(bytes, in.size()));
        return v;
    }
    std::string text() {
        if (in.empty()) return "";
        const size_t n = std::min<size_t>(uint8_t(in[0]), in.size() - 1);
        const std::string out(in.substr(1, n));
        in.remove_prefix(1 + n);
        return out;
    }
};

void fuzz_authenticate(std::string_view in) {
    field_reader f{in};
    encrypt_values v;
    v.r = int64_t(f.number(1));
    v.v = int64_t(f.number(1));
    v.length = int64_t(f.number(2));
    v.p = int64_t(int32_t(uint32_t(f.number(4))));
    const uint64_t flags = f.number(1);
    v.encrypt_metadata = (flags & 1) == 0;
    v.filter = flags & 2 ? "Adobe.PubSec" : "Standard";
    v.o = f.text();
    v.u = f.text();
    v.oe = f.text();
    v.ue = f.text();
    v.perms = f.text();
    v.id0 = f.text();
    v.stm_f = f.text();
    v.str_f = f.text();
    crypt_filter_values cf;
    cf.name = f.text();
    cf.cfm = f.text();
    v.cf.push_back(cf);
    const std::string password = f.text();

    const security s = authenticate({&v, password});
    const bool authed = s.outcome == auth_outcome::user || s.outcome == auth_outcome::owner;
    if (authed != (s.key_len > 0) || s.key_len > sizeof s.key) __builtin_trap();
    if (!authed && s.outcome != auth_outcome::wrong_password && s.what.empty()) __builtin_trap();
    if (!authed) return;
    std::vector<char> out(password.size() + 1);
    for (const crypt_method m : {s.strings, s.streams})
        if (decrypt_object_bytes(s, {7, 0, m}, password, out.data()) > password.size())
            __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] < 128)
        fuzz_decrypt(in);
    else
        fuzz_authenticate(in);
    return 0;
}
