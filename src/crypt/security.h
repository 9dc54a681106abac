// security.h - the standard security handler: an encryption dictionary's values, password
// authentication, and the decryption and encryption of an object's strings and streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// How a crypt filter treats an object's bytes (its /CFM, or the revision's own cipher).
enum class crypt_method : uint8_t {
    identity, // passed through: the /Identity filter, and /CFM /None
    rc4,      // /CFM /V2, and every string and stream of R2 and R3
    aes_128,  // /CFM /AESV2: AES-128-CBC, the IV before the data
    aes_256,  // /CFM /AESV3: AES-256-CBC with the file key itself
};

// One entry of /CF: a crypt filter dictionary's values. Names are given without the slash,
// #xx escapes decoded.
struct crypt_filter_values {
    std::string name;   // its key in /CF (what /StmF, /StrF or a /Crypt filter's /Name say)
    std::string cfm;    // /CFM; "" when absent (as /None)
    int64_t length = 0; // /Length as written (bytes, or bits in some files); 0 when absent
};

// An encryption dictionary's values, as the reader takes them from the file: names without
// the slash, strings as their bytes after the string's own escapes are decoded (never
// decrypted: this dictionary is not encrypted).
struct encrypt_values {
    std::string filter;                  // /Filter: "Standard" for this handler
    std::string sub_filter;              // /SubFilter; "" when absent
    int64_t v = 0;                       // /V; 0 when absent
    int64_t r = 0;                       // /R; 0 when absent
    int64_t length = 0;                  // /Length in bits; 0 when absent
    int64_t p = 0;                       // /P as written (signed, or its unsigned 32-bit reading)
    std::string o, u;                    // /O and /U
    std::string oe, ue, perms;           // /OE, /UE and /Perms (R5 and R6)
    bool encrypt_metadata = true;        // /EncryptMetadata (true when absent)
    std::string stm_f = "Identity";      // /StmF (V4 and V5)
    std::string str_f = "Identity";      // /StrF (V4 and V5)
    std::vector<crypt_filter_values> cf; // the entries of /CF, in the file's order
    std::string id0;                     // the bytes of the trailer's first /ID element
};

// What authentication found, one value for each answer a caller words differently.
enum class auth_outcome : uint8_t {
    user,                 // the password is the user password
    owner,                // the password is the owner password
    wrong_password,       // the password is neither
    unsupported_handler,  // /Filter is not Standard (a public-key or other handler)
    unsupported_revision, // a /V or /R (or the pair) that this handler does not define
    unsupported_method,   // /StmF or /StrF names a crypt filter that is missing or whose
                          // /CFM is unknown or does not fit the revision
    damaged,              // a value the revision needs is missing, too short or out of range
};

// The result of authentication: what the outcome is and, for user and owner, what the reader
// and the update need to decrypt and encrypt.
struct security {
    auth_outcome outcome = auth_outcome::wrong_password;
    std::string what;         // for the unsupported and damaged outcomes: the entry and
                              // value at fault as a message names them ("/R 7", "/Filter
                              // /Adobe.PubSec", "/O of 20 bytes"); else ""
    int revision = 0;         // /R
    uint8_t key[32] = {};     // the file encryption key: 5 to 16 bytes (R2 to R4), 32 (R5, R6)
    size_t key_len = 0;       // 0 unless authenticated
    uint32_t permissions = 0; // /P's 32 bits (ISO 32000-1, Table 22: bit 1 is the lowest)
    crypt_method strings = crypt_method::identity; // the method of every string
    crypt_method streams = crypt_method::identity; // the method of every stream without a
                                                   // /Crypt filter of its own
    bool encrypt_metadata = true; // false: metadata streams are stored in the clear
    bool perms_match = true;      // R5 and R6: /Perms decrypts to /P and /EncryptMetadata
                                  // (viewers open a file whose /Perms does not match)
};

// What /P grants, each by its bit number (ISO 32000-1, Table 22, bit 1 the lowest).
enum class permission : uint8_t {
    print = 3,          // print (at low quality from R3 on, when bit 12 is clear)
    modify = 4,         // modify the document otherwise than by bits 6, 9 and 11
    copy = 5,           // copy or extract text and graphics
    annotate = 6,       // add or change annotations, fill in form fields
    fill_forms = 9,     // fill in form fields even when bit 6 is clear (R3 on)
    accessibility = 10, // extract text and graphics for accessibility (R3 on)
    assemble = 11,      // insert, rotate or delete pages, bookmarks, thumbnails (R3 on)
    print_high = 12,    // print at full quality (R3 on)
};

// Whether s's permissions grant p. Before R3 bits 9 to 12 are not defined and each follows
// the bit that covered it then: fill_forms annotate, accessibility copy, assemble modify and
// print_high print; from R3 on print_high also needs print.
bool permits(const security& s, permission p) noexcept;

// A request to authenticate: the dictionary's values and the password to try, as UTF-8.
// An empty password is the empty user password, which documents opened without asking use.
struct auth_request {
    const encrypt_values* values = nullptr;
    std::string_view password;
};

// Checks that the handler, version, revision and methods of req.values are supported and
// authenticates req.password as the owner's and as the user's (ISO 32000-1, 7.6.3.3 and
// 7.6.3.4, Algorithms 2 to 7, for R2 to R4; Adobe's extension level 3 for R5; ISO 32000-2,
// 7.6.4.3.3 and 7.6.4.4, Algorithms 2.A and 2.B and the /Perms check, for R6). The password is
// prepared as the revision says (PDFDocEncoding before R5, SASLprep after; see
// password_candidates) and cut to the revision's length; the bytes as given are tried too
// when they differ. The outcome is owner when the password is the owner's (also when it is
// the user's too), user when it is only the user's. A null req.values is damaged. Never
// throws but std::bad_alloc.
security authenticate(const auth_request& req);

// The method of the crypt filter named name (a /Crypt filter's /Name in a stream's
// /DecodeParms, ISO 32000-1, 7.4.10) for a document that authenticated as s: identity for
// "Identity", else the method of values' /CF entry of that name; nullopt when there is no such
// entry or its /CFM is not supported at s's revision.
std::optional<crypt_method> named_filter_method(const encrypt_values& values, const security& s,
                                                std::string_view name) noexcept;

// The bytes a password is tried as for revision r, most preferred first (at most two):
// before R5, the UTF-8 password converted to PDFDocEncoding when every character has a code
// there, then the bytes as given; from R5 on, the password through SASLprep (RFC 4013, by
// libidn's stringprep, query strings: unassigned code points allowed) cut to 127 bytes, then
// the bytes as given, cut likewise. A candidate equal to an earlier one is left out. Only the
// first kMaxPasswordInput bytes of utf8 are read. Never throws but std::bad_alloc.
std::vector<std::string> password_candidates(std::string_view utf8, int r);

// An object whose bytes are decrypted or encrypted: the number and generation of the
// indirect object holding the string or stream, and the method that applies (s.strings,
// s.streams, or a named filter's). Strings inside an object stream are not encrypted on
// their own: the object stream is, as a whole (ISO 32000-1, 7.5.7 and 7.6.2).
struct crypt_object {
    int64_t num = 0;
    int64_t gen = 0;
    crypt_method method = crypt_method::identity;
};

// Decrypts in, a string's or stream's bytes of obj in a document authenticated as s, into
// out, which has room for in.size() bytes (it may be in.data() itself); returns the bytes
// written. Identity copies; RC4 with the object's key (Algorithm 1) gives as many bytes as
// in; AES takes the first 16 bytes as the IV, decrypts the whole blocks after it (a trailing
// partial block is dropped) and removes a valid PKCS#5 padding, keeping every byte when the
// padding is not valid, as viewers do; fewer than 16 bytes give none. AES-128 keys are
// Algorithm 1's with "sAlT", AES-256 uses the file key. 0 when s holds no key fit for the
// method (it has not authenticated).
size_t decrypt_object_bytes(const security& s, const crypt_object& obj, std::string_view in,
                            char* out) noexcept;

// The most bytes encrypt_object_bytes writes for n bytes with method m: n for identity and
// RC4, n plus the IV and the padding (16 to 32 bytes more) for AES.
size_t encrypted_size_max(crypt_method m, size_t n) noexcept;

// Encrypts in, a string's or stream's bytes of obj, into out (room for
// encrypted_size_max(obj.method, in.size()) bytes, not overlapping in); *out_len is the bytes
// written. AES draws a fresh IV from getrandom(2) for each call and pads as PKCS#5 says.
// False, with *out_len 0, when the system gives no random bytes or s holds no key fit for
// the method (it has not authenticated).
bool encrypt_object_bytes(const security& s, const crypt_object& obj, std::string_view in,
                          char* out, size_t* out_len) noexcept;
