// test_crypt.cpp - the standard security handler: authentication, permissions and the
// ciphers of strings and streams, checked against files that qpdf encrypts during the test
// (qpdf also decrypts what the handler encrypts), the password preparation of each revision,
// AES's tolerant unpadding, and the refusals of unsupported or damaged dictionaries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypt/primitives.h"
#include "crypt/security.h"
#include "pdf_builder.h"
#include "test_support.h"

namespace {

using fixture::command_output;
using fixture::shell_quote;

// ---------------------------------------------------------------------------------------
// A PDF value as qpdf prints it, read by a small reader of the syntax qpdf writes: enough
// to take the encryption dictionary's values, the trailer's /ID and an object's strings.

struct pdf_value {
    enum kind_t { name, number, string, keyword, ref, dict, array } kind = keyword;
    std::string text; // a name (no slash, #xx decoded), a number, keyword or string's bytes
    int64_t num = 0;  // a number's or reference's value
    std::map<std::string, pdf_value> entries;
    std::vector<pdf_value> items;

    const pdf_value* get(const std::string& key) const {
        const auto it = entries.find(key);
        return it == entries.end() ? nullptr : &it->second;
    }
};

// PDF delimiters and white space, and a hexadecimal digit's value (-1 for another byte).
bool is_delim(char c) {
    return std::strchr("()<>[]{}/%", c) != nullptr;
}
bool is_space(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f';
}
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads one value at a time from s, from offset at on.
class value_reader {
  public:
    explicit value_reader(std::string_view s, size_t at = 0) : s_(s), at_(at) {}

    pdf_value read() {
        skip();
        pdf_value v;
        if (at_ >= s_.size()) return v;
        if (s_.compare(at_, 2, "<<") == 0) {
            at_ += 2;
            v.kind = pdf_value::dict;
            while (skip(), at_ < s_.size() && s_.compare(at_, 2, ">>") != 0) {
                const pdf_value key = read();
                if (key.kind != pdf_value::name) break;
                v.entries[key.text] = read();
            }
            at_ += 2;
        } else if (s_[at_] == '[') {
            ++at_;
            v.kind = pdf_value::array;
            while (skip(), at_ < s_.size() && s_[at_] != ']')
                v.items.push_back(read());
            ++at_;
        } else if (s_[at_] == '<') {
            v.kind = pdf_value::string;
            std::string digits;
            for (++at_; at_ < s_.size() && s_[at_] != '>'; ++at_)
                if (hex_digit(s_[at_]) >= 0) digits += s_[at_];
            ++at_;
            if (digits.size() % 2) digits += '0';
            for (size_t i = 0; i < digits.size(); i += 2)
                v.text += char(hex_digit(digits[i]) * 16 + hex_digit(digits[i + 1]));
        } else if (s_[at_] == '(') {
            v.kind = pdf_value::string;
            v.text = literal();
        } else if (s_[at_] == '/') {
            v.kind = pdf_value::name;
            for (++at_; at_ < s_.size() && !is_space(s_[at_]) && !is_delim(s_[at_]); ++at_) {
                if (s_[at_] == '#' && at_ + 2 < s_.size()) {
                    v.text += char(hex_digit(s_[at_ + 1]) * 16 + hex_digit(s_[at_ + 2]));
                    at_ += 2;
                } else {
                    v.text += s_[at_];
                }
            }
        } else {
            v.text = token();
            const bool numeric = v.text.find_first_not_of("+-.0123456789") == std::string::npos;
            v.kind = numeric ? pdf_value::number : pdf_value::keyword;
            if (numeric) v.num = std::stoll(v.text);
            // "N G R" is a reference.
            const size_t back = at_;
            skip();
            const std::string gen = token();
            skip();
            if (numeric && !gen.empty() && token() == "R") {
                v.kind = pdf_value::ref;
            } else {
                at_ = back;
            }
        }
        return v;
    }

  private:
    std::string_view s_;
    size_t at_;

    void skip() {
        while (at_ < s_.size() && is_space(s_[at_]))
            ++at_;
    }
    std::string token() {
        const size_t from = at_;
        while (at_ < s_.size() && !is_space(s_[at_]) && !is_delim(s_[at_]))
            ++at_;
        return std::string(s_.substr(from, at_ - from));
    }
    std::string literal() {
        std::string out;
        int depth = 0;
        for (++at_; at_ < s_.size(); ++at_) {
            const char c = s_[at_];
            if (c == ')' && depth == 0) break;
            if (c == '(') ++depth;
            if (c == ')') --depth;
            if (c != '\\' || at_ + 1 >= s_.size()) {
                out += c;
                continue;
            }
            const char e = s_[++at_];
            static const std::map<char, char> kEscapes = {
                {'n', '\n'}, {'r', '\r'}, {'t', '\t'}, {'b', '\b'}, {'f', '\f'}};
            if (kEscapes.count(e)) {
                out += kEscapes.at(e);
            } else if (e >= '0' && e <= '7') {
                int code = 0;
                for (int k = 0; k < 3 && at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '7';
                     ++k, ++at_)
                    code = code * 8 + (s_[at_] - '0');
                --at_;
                out += char(code);
            } else if (e == '\r' || e == '\n') {
                if (e == '\r' && at_ + 1 < s_.size() && s_[at_ + 1] == '\n') ++at_;
            } else {
                out += e;
            }
        }
        ++at_;
        return out;
    }
};

// The first value of text.
pdf_value parse(std::string_view text) {
    return value_reader(text).read();
}

// ---------------------------------------------------------------------------------------
// Files that qpdf encrypts, and what qpdf says of them.

// The document every case encrypts: a page with a content stream, an /Info dictionary with
// a title, and an XML metadata stream.
const char kContent[] = "BT /F1 24 Tf 72 700 Td (Hello, encrypted world) Tj ET\n";
const char kTitle[] = "Secret title";

std::string plain_document() {
    fixture::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R /Metadata 6 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>");
    b.stream(4, "", kContent);
    b.obj(5, std::string("<< /Title (") + kTitle + ") /Producer (folimark tests) >>");
    b.stream(6, "/Type /Metadata /Subtype /XML",
             "<?xpacket begin=''?><x:xmpmeta xmlns:x='adobe:ns:meta/'/><?xpacket end='r'?>");
    return b.finish("/Root 1 0 R /Info 5 0 R");
}

// One encrypted file of the table: qpdf's --encrypt arguments and what the handler must find.
struct qpdf_case {
    const char* name;
    const char* user;                      // the user password ("" opens without asking)
    const char* owner;                     // the owner password
    std::vector<std::string> encrypt_args; // after the passwords: key length and restrictions
    std::vector<std::string> write_args;   // qpdf's options outside --encrypt
    int revision;
    crypt_method method; // of strings and streams
    bool clear_metadata;
};

const qpdf_case kCases[] = {
    {"r2-no-user-password",
     "",
     "owner",
     {"40", "--print=n", "--modify=n"},
     {},
     2,
     crypt_method::rc4,
     false},
    {"r2-user-password",
     "user",
     "owner",
     {"40", "--extract=n", "--annotate=n"},
     {},
     2,
     crypt_method::rc4,
     false},
    {"r3-no-user-password",
     "",
     "owner",
     {"128", "--use-aes=n", "--modify=none", "--extract=n"},
     {},
     3,
     crypt_method::rc4,
     false},
    {"r3-user-password",
     "user",
     "owner",
     {"128", "--use-aes=n", "--print=low"},
     {},
     3,
     crypt_method::rc4,
     false},
    {"r4-rc4-crypt-filters",
     "",
     "owner",
     {"128", "--use-aes=n", "--force-V4", "--assemble=n"},
     {},
     4,
     crypt_method::rc4,
     false},
    {"r4-aes-user-password",
     "user",
     "owner",
     {"128", "--use-aes=y", "--annotate=n", "--form=n"},
     {},
     4,
     crypt_method::aes_128,
     false},
    {"r4-aes-cleartext-metadata",
     "",
     "owner",
     {"128", "--use-aes=y", "--cleartext-metadata"},
     {},
     4,
     crypt_method::aes_128,
     true},
    {"r4-aes-pdfdoc-passwords",
     "p\xc3\xa4ssw\xc3\xb6rd\xe2\x82\xac",
     "\xc3\xb8wner \xe2\x80\xa2",
     {"128", "--use-aes=y"},
     {},
     4,
     crypt_method::aes_128,
     false},
    {"r5-user-password",
     "user",
     "owner",
     {"256", "--force-R5", "--modify=form"},
     {},
     5,
     crypt_method::aes_256,
     false},
    {"r6-no-user-password",
     "",
     "owner",
     {"256", "--modify=none", "--print=none"},
     {},
     6,
     crypt_method::aes_256,
     false},
    {"r6-user-password",
     "user",
     "owner",
     {"256", "--accessibility=n", "--print=low"},
     {},
     6,
     crypt_method::aes_256,
     false},
    {"r6-cleartext-metadata",
     "",
     "owner",
     {"256", "--cleartext-metadata"},
     {},
     6,
     crypt_method::aes_256,
     true},
    {"r6-object-streams",
     "user",
     "owner",
     {"256"},
     {"--object-streams=generate"},
     6,
     crypt_method::aes_256,
     false},
    {"r6-utf8-passwords",
     "p\xc3\xa4ssw\xc3\xb6rd \xe4\xb8\xad",
     "\xc3\xb8wner",
     {"256"},
     {},
     6,
     crypt_method::aes_256,
     false},
};

// A file qpdf encrypted, with what the tests read of it.
struct encrypted_file {
    std::string path, bytes;
    std::string password; // qpdf's --password for it (the owner's)
    encrypt_values values;
    pdf_value trailer;
    int64_t encrypt_num = 0;
};

// qpdf's output for args on file path, opened with the owner password.
std::string qpdf(const encrypted_file& f, const std::string& args) {
    return command_output("qpdf --password=" + shell_quote(f.password) + " " + args + " " +
                          shell_quote(f.path) + " 2>/dev/null");
}

// The encryption dictionary's values as the reader will pass them.
encrypt_values values_of(const pdf_value& dict, const pdf_value& trailer) {
    encrypt_values v;
    auto text = [&](const char* key) {
        const pdf_value* e = dict.get(key);
        return e ? e->text : std::string();
    };
    auto number = [&](const char* key) {
        const pdf_value* e = dict.get(key);
        return e ? e->num : 0;
    };
    v.filter = text("Filter");
    v.sub_filter = text("SubFilter");
    v.v = number("V");
    v.r = number("R");
    v.length = number("Length");
    v.p = number("P");
    v.o = text("O");
    v.u = text("U");
    v.oe = text("OE");
    v.ue = text("UE");
    v.perms = text("Perms");
    if (const pdf_value* m = dict.get("EncryptMetadata")) v.encrypt_metadata = m->text != "false";
    if (dict.get("StmF")) v.stm_f = text("StmF");
    if (dict.get("StrF")) v.str_f = text("StrF");
    if (const pdf_value* cf = dict.get("CF")) {
        for (const auto& [name, filter] : cf->entries) {
            const pdf_value* cfm = filter.get("CFM");
            const pdf_value* len = filter.get("Length");
            v.cf.push_back({name, cfm ? cfm->text : "", len ? len->num : 0});
        }
    }
    if (const pdf_value* id = trailer.get("ID"); id && !id->items.empty())
        v.id0 = id->items[0].text;
    return v;
}

// Encrypts the plain document as c says, or fails the test.
encrypted_file encrypt_with_qpdf(const qpdf_case& c) {
    encrypted_file f;
    const std::string in = fixture::write_temp(plain_document(), "crypt-plain.pdf");
    f.path = fixture::temp_dir(std::string("crypt-") + c.name) + "/encrypted.pdf";
    std::string cmd = "qpdf --allow-weak-crypto";
    for (const std::string& a : c.write_args)
        cmd += " " + a;
    cmd += std::string(" --encrypt ") + shell_quote(c.user) + " " + shell_quote(c.owner);
    for (const std::string& a : c.encrypt_args)
        cmd += " " + a;
    cmd += " -- " + shell_quote(in) + " " + shell_quote(f.path) + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    f.bytes = fixture::read_file(f.path);
    f.password = c.owner;
    f.trailer = parse(qpdf(f, "--show-object=trailer"));
    const pdf_value* e = f.trailer.get("Encrypt");
    EXPECT_TRUE(e && e->kind == pdf_value::ref) << "no /Encrypt in " << f.path;
    if (!e) return f;
    f.encrypt_num = e->num;
    f.values = values_of(parse(qpdf(f, "--show-object=" + std::to_string(e->num))), f.trailer);
    return f;
}

// The value of qpdf --show-encryption's line "key: value" or "key = value".
std::string show_field(const std::string& show, const std::string& key) {
    for (const std::string sep : {": ", " = "}) {
        const std::string want = key + sep;
        size_t at = show.rfind("\n" + want);
        at = at == std::string::npos ? (show.rfind(want, 0) == 0 ? 0 : at) : at + 1;
        if (at != std::string::npos) {
            const size_t from = at + want.size();
            return show.substr(from, show.find('\n', from) - from);
        }
    }
    return "";
}

// Where each uncompressed object starts, from qpdf --show-xref ("N/G: uncompressed; offset =
// X").
std::map<int64_t, int64_t> object_offsets(const encrypted_file& f) {
    std::map<int64_t, int64_t> out;
    const std::string xref = qpdf(f, "--show-xref");
    size_t at = 0;
    while (at < xref.size()) {
        const size_t end = xref.find('\n', at);
        const std::string line = xref.substr(at, end - at);
        at = end == std::string::npos ? xref.size() : end + 1;
        const size_t off = line.find("uncompressed; offset = ");
        if (off == std::string::npos) continue;
        out[std::stoll(line)] = std::stoll(line.substr(off + 23));
    }
    return out;
}

// The stream data of the object at offset, as stored in the file: the /Length bytes after
// "stream" and its end of line; nullopt when the object is no stream.
std::optional<std::string> stored_stream(const encrypted_file& f, int64_t offset, int64_t length) {
    const size_t end_obj = f.bytes.find("endobj", size_t(offset));
    const size_t kw = f.bytes.find("stream", size_t(offset));
    if (kw == std::string::npos || kw > end_obj) return std::nullopt;
    size_t data = kw + 6;
    if (f.bytes[data] == '\r') ++data;
    if (f.bytes[data] == '\n') ++data;
    return f.bytes.substr(data, size_t(length));
}

// The text of the object at offset, after its "N G obj".
pdf_value stored_object(const encrypted_file& f, int64_t offset) {
    const size_t obj = f.bytes.find("obj", size_t(offset));
    return value_reader(f.bytes, obj + 3).read();
}

// in decrypted as object num's (generation 0) bytes with method m.
std::string decrypt(const security& s, crypt_method m, int64_t num, std::string_view in) {
    std::string out(in.size(), '\0');
    out.resize(decrypt_object_bytes(s, {num, 0, m}, in, out.data()));
    return out;
}

// in encrypted as object num's (generation 0) bytes with method m; a test failure when it
// cannot be.
std::string encrypt(const security& s, crypt_method m, int64_t num, std::string_view in) {
    std::string out(encrypted_size_max(m, in.size()), '\0');
    size_t n = 0;
    EXPECT_TRUE(encrypt_object_bytes(s, {num, 0, m}, in, out.data(), &n));
    out.resize(n);
    return out;
}

// s in lowercase hexadecimal.
std::string hex(std::string_view s) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : s)
        out += {kDigits[c >> 4], kDigits[c & 15]};
    return out;
}

// authenticate() of v with password.
security authenticate_with(const encrypt_values& v, std::string_view password) {
    return authenticate({&v, password});
}

// The outcome's name, as a failing check prints it.
const char* outcome_name(auth_outcome o) {
    static const char* const kNames[] = {"user",
                                         "owner",
                                         "wrong password",
                                         "unsupported handler",
                                         "unsupported revision",
                                         "unsupported method",
                                         "damaged"};
    return kNames[size_t(o)];
}

// A case is named by its name in test output.
void PrintTo(const qpdf_case& c, std::ostream* os) {
    *os << c.name;
}

// Each case's file, encrypted by qpdf, and the handler authenticated with its user password.
class QpdfEncrypted : public ::testing::TestWithParam<qpdf_case> {
  protected:
    encrypted_file f;
    security s;

    void SetUp() override {
        if (!fixture::have_tool("qpdf --version")) GTEST_SKIP() << "qpdf not installed";
        f = encrypt_with_qpdf(GetParam());
        s = authenticate_with(f.values, GetParam().user);
        ASSERT_GT(s.key_len, 0u) << outcome_name(s.outcome) << " " << s.what;
    }
};

// The user password (or the empty one) authenticates as the user, the owner password as the
// owner, a wrong one fails, and both give the same file key; the revision, the methods and
// the permissions are what qpdf --show-encryption reports.
TEST_P(QpdfEncrypted, AuthenticatesAsQpdfReports) {
    const qpdf_case& c = GetParam();
    const security& user = s;
    const security owner = authenticate_with(f.values, c.owner);
    EXPECT_EQ(outcome_name(user.outcome), std::string("user")) << user.what;
    EXPECT_EQ(outcome_name(owner.outcome), std::string("owner")) << owner.what;
    EXPECT_EQ(outcome_name(authenticate_with(f.values, "not the password").outcome),
              std::string("wrong password"));
    if (*c.user) {
        EXPECT_EQ(outcome_name(authenticate_with(f.values, "").outcome),
                  std::string("wrong password"));
    }
    EXPECT_EQ(hex({reinterpret_cast<const char*>(user.key), user.key_len}),
              hex({reinterpret_cast<const char*>(owner.key), owner.key_len}));
    EXPECT_EQ(user.revision, c.revision);
    EXPECT_EQ(user.strings, c.method);
    EXPECT_EQ(user.streams, c.method);
    EXPECT_EQ(user.encrypt_metadata, !c.clear_metadata);
    EXPECT_TRUE(user.perms_match);
    if (c.revision >= 5) {
        // /P is not part of R5's and R6's keys, but /Perms holds a copy to check it by.
        encrypt_values changed = f.values;
        changed.p ^= 1 << 3;
        const security tampered = authenticate_with(changed, c.user);
        EXPECT_EQ(tampered.outcome, auth_outcome::user);
        EXPECT_FALSE(tampered.perms_match) << "/P changed after /Perms was made";
    }

    const std::string show = qpdf(f, "--show-encryption");
    EXPECT_EQ(show_field(show, "R"), std::to_string(c.revision));
    EXPECT_EQ(show_field(show, "P"), std::to_string(int32_t(user.permissions)));
    const std::pair<const char*, permission> lines[] = {
        {"extract for accessibility", permission::accessibility},
        {"extract for any purpose", permission::copy},
        {"print low resolution", permission::print},
        {"print high resolution", permission::print_high},
        {"modify document assembly", permission::assemble},
        {"modify forms", permission::fill_forms},
        {"modify annotations", permission::annotate},
        {"modify other", permission::modify},
    };
    for (const auto& [line, p] : lines)
        EXPECT_EQ(permits(user, p) ? "allowed" : "not allowed", show_field(show, line)) << line;
    const std::map<std::string, crypt_method> methods = {{"RC4", crypt_method::rc4},
                                                         {"AESv2", crypt_method::aes_128},
                                                         {"AESv3", crypt_method::aes_256}};
    // qpdf names the methods from V4 on; before, every string and stream is RC4.
    const std::string named = show_field(show, "stream encryption method");
    const auto stream_method = methods.find(named.empty() ? "RC4" : named);
    ASSERT_NE(stream_method, methods.end()) << show;
    EXPECT_EQ(stream_method->second, user.streams);
}

// Every stream stored in the file (the page's content, the metadata, object streams)
// decrypts to the bytes qpdf decrypts it to, and the /Info title to its text; the
// cross-reference stream and, with /EncryptMetadata false, the metadata are stored in the
// clear.
TEST_P(QpdfEncrypted, DecryptsAsQpdf) {
    int streams = 0;
    for (const auto& [num, offset] : object_offsets(f)) {
        if (num == f.encrypt_num) continue;
        SCOPED_TRACE("object " + std::to_string(num));
        const std::string shown = qpdf(f, "--show-object=" + std::to_string(num));
        const std::string dict_text = shown.substr(std::min(shown.find("<<"), shown.size()));
        const pdf_value dict = parse(dict_text);
        const pdf_value* length = dict.get("Length");
        const bool stream = shown.find("Object is stream") != std::string::npos;
        if (stream && length) {
            const std::optional<std::string> stored = stored_stream(f, offset, length->num);
            ASSERT_TRUE(stored);
            const std::string want =
                qpdf(f, "--show-object=" + std::to_string(num) + " --raw-stream-data");
            const pdf_value* type = dict.get("Type");
            const std::string type_name = type ? type->text : "";
            if (type_name == "XRef" || (type_name == "Metadata" && !s.encrypt_metadata)) {
                EXPECT_EQ(hex(*stored), hex(want)) << type_name << " stored in the clear";
            } else {
                EXPECT_EQ(hex(decrypt(s, s.streams, num, *stored)), hex(want));
            }
            ++streams;
        }
        const pdf_value stored = stored_object(f, offset);
        if (const pdf_value* title = stored.get("Title")) {
            EXPECT_EQ(decrypt(s, s.strings, num, title->text), kTitle);
        }
    }
    EXPECT_GE(streams, 2) << "the content and the metadata at least";
}

// What the handler encrypts, qpdf decrypts: a new content stream and an /Info dictionary
// with a title and an empty string, appended as an incremental update.
TEST_P(QpdfEncrypted, EncryptsWhatQpdfDecrypts) {
    const qpdf_case& c = GetParam();
    const pdf_value* size = f.trailer.get("Size");
    const pdf_value* root = f.trailer.get("Root");
    const pdf_value* id = f.trailer.get("ID");
    ASSERT_TRUE(size && root && id && id->items.size() == 2);
    const size_t sx = f.bytes.rfind("startxref");
    ASSERT_NE(sx, std::string::npos);
    const int64_t prev = std::stoll(f.bytes.substr(sx + 9, 24));

    const std::string content = "BT /F1 12 Tf 300 20 Td (Page 7 of 9) Tj ET";
    const int64_t stream_num = size->num, info_num = size->num + 1;
    std::string out = f.bytes + "\n";
    const size_t stream_at = out.size();
    const std::string data = encrypt(s, s.streams, stream_num, content);
    out += std::to_string(stream_num) + " 0 obj\n<< /Length " + std::to_string(data.size()) +
           " >>\nstream\n" + data + "\nendstream\nendobj\n";
    const size_t info_at = out.size();
    out += std::to_string(info_num) + " 0 obj\n<< /Title <" +
           hex(encrypt(s, s.strings, info_num, "Page 7 of 9")) + "> /Subject <" +
           hex(encrypt(s, s.strings, info_num, "")) + "> >>\nendobj\n";
    const size_t xref_at = out.size();
    char rows[64];
    std::snprintf(rows, sizeof rows, "%010zu 00000 n \n%010zu 00000 n \n", stream_at, info_at);
    out += "xref\n0 1\n0000000000 65535 f \n" + std::to_string(stream_num) + " 2\n" + rows +
           "trailer\n<< /Size " + std::to_string(info_num + 1) + " /Root " +
           std::to_string(root->num) + " 0 R /Info " + std::to_string(info_num) + " 0 R /Encrypt " +
           std::to_string(f.encrypt_num) + " 0 R /ID [<" + hex(id->items[0].text) + "> <" +
           hex(id->items[1].text) + ">] /Prev " + std::to_string(prev) + " >>\nstartxref\n" +
           std::to_string(xref_at) + "\n%%EOF\n";
    encrypted_file updated = f;
    updated.path = fixture::write_temp(out, std::string("crypt-updated-") + c.name + ".pdf");
    EXPECT_EQ(qpdf(updated, "--show-object=" + std::to_string(stream_num) + " --raw-stream-data"),
              content);
    const pdf_value info = parse(qpdf(updated, "--show-object=" + std::to_string(info_num)));
    ASSERT_TRUE(info.get("Title") && info.get("Subject"));
    EXPECT_EQ(info.get("Title")->text, "Page 7 of 9");
    EXPECT_EQ(info.get("Subject")->text, "");
}

INSTANTIATE_TEST_SUITE_P(Crypt, QpdfEncrypted, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<qpdf_case>& i) {
                             std::string n = i.param.name;
                             for (char& ch : n)
                                 if (ch == '-') ch = '_';
                             return n;
                         });

// R6 prepares passwords with SASLprep: a file whose user password is "IX" opens with the
// same password written with a soft hyphen (mapped to nothing) or as the Roman numeral nine
// (NFKC), as RFC 4013's examples say; qpdf, which does not prepare passwords, is the
// producer.
TEST(Crypt, SaslprepOpensR6WithEquivalentPasswords) {
    if (!fixture::have_tool("qpdf --version")) GTEST_SKIP() << "qpdf not installed";
    const qpdf_case c = {"r6-saslprep",         "IX", "owner", {"256"}, {}, 6,
                         crypt_method::aes_256, false};
    const encrypted_file f = encrypt_with_qpdf(c);
    for (const char* pw : {"IX", "I\xc2\xadX", "\xe2\x85\xa8"})
        EXPECT_EQ(authenticate_with(f.values, pw).outcome, auth_outcome::user) << pw;
    EXPECT_EQ(authenticate_with(f.values, "ix").outcome, auth_outcome::wrong_password);
}

// ---------------------------------------------------------------------------------------
// Password preparation.

TEST(Crypt, PasswordCandidates) {
    const std::string long_ascii(200, 'a');
    const struct {
        const char* note;
        std::string utf8;
        int r;
        std::vector<std::string> want;
    } rows[] = {
        {"ASCII is the same bytes", "secret", 4, {"secret"}},
        {"the empty password", "", 6, {""}},
        {"Latin-1 letters keep their code", "p\xc3\xa4ss", 3, {"p\xe4ss", "p\xc3\xa4ss"}},
        {"PDFDocEncoding's own codes: euro, bullet, fi",
         "\xe2\x82\xac\xe2\x80\xa2\xef\xac\x81",
         2,
         {"\xa0\x80\x93", "\xe2\x82\xac\xe2\x80\xa2\xef\xac\x81"}},
        {"no PDFDocEncoding code: the bytes alone", "\xe4\xb8\xad", 4, {"\xe4\xb8\xad"}},
        {"not UTF-8: the bytes alone", "p\xe4ss", 4, {"p\xe4ss"}},
        {"cut to 32 bytes before R5", long_ascii, 4, {std::string(32, 'a')}},
        {"cut to 127 bytes from R5 on", long_ascii, 6, {std::string(127, 'a')}},
        {"SASLprep maps a soft hyphen to nothing", "I\xc2\xadX", 6, {"IX", "I\xc2\xadX"}},
        {"SASLprep's NFKC", "\xc2\xaa", 5, {"a", "\xc2\xaa"}},
        {"SASLprep maps a no-break space to a space", "a\xc2\xa0z", 6, {"a z", "a\xc2\xa0z"}},
        {"SASLprep refuses a control character: the bytes alone", "a\x07", 6, {"a\x07"}},
        {"SASLprep refuses mixed directions: the bytes alone", "\xd8\xa7\x31", 6, {"\xd8\xa7\x31"}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(password_candidates(row.utf8, row.r), row.want) << row.note;
}

// ---------------------------------------------------------------------------------------
// The ciphers without a file: AES's padding, in-place decryption, fresh IVs.

// An authenticated R6 state with a fixed file key, for the AES-256 cases, whose object key
// is the file key itself.
security fixed_r6() {
    security s;
    s.outcome = auth_outcome::user;
    s.revision = 6;
    s.key_len = 32;
    for (size_t i = 0; i < 32; ++i)
        s.key[i] = uint8_t(i * 7 + 1);
    s.strings = s.streams = crypt_method::aes_256;
    return s;
}

// iv followed by the AES-256-CBC encryption of plain (a multiple of 16 bytes) with s's key,
// no padding added.
std::string raw_aes(const security& s, const std::string& plain) {
    uint8_t iv[kAesBlock] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
    std::string out(reinterpret_cast<const char*>(iv), kAesBlock);
    std::string body(plain.size(), '\0');
    aes_cbc(aes_direction::encrypt, s.key, 32, iv, reinterpret_cast<const uint8_t*>(plain.data()),
            plain.size(), reinterpret_cast<uint8_t*>(body.data()));
    return out + body;
}

TEST(Crypt, AesUnpaddingIsTolerant) {
    const security s = fixed_r6();
    const std::string text = "0123456789abcdef0123456789";
    const struct {
        const char* note;
        std::string plain;
        std::string want;
        size_t cut; // bytes taken off the ciphertext's end
    } rows[] = {
        {"valid padding removed", text + std::string(6, '\x06'), text, 0},
        {"a whole block of padding removed", std::string(16, 'x') + std::string(16, '\x10'),
         std::string(16, 'x'), 0},
        {"last byte 0: kept", text + std::string(5, 'z') + '\0', text + std::string(5, 'z') + '\0',
         0},
        {"last byte over 16: kept", text + std::string(5, 'z') + '\x11',
         text + std::string(5, 'z') + '\x11', 0},
        {"padding bytes that differ: kept", text + "\x05\x06\x06\x06\x06\x06",
         text + "\x05\x06\x06\x06\x06\x06", 0},
        {"a trailing partial block dropped", text + std::string(6, '\x06'), "0123456789abcdef", 7},
    };
    for (const auto& row : rows) {
        std::string cipher = raw_aes(s, row.plain);
        cipher.resize(cipher.size() - row.cut);
        EXPECT_EQ(decrypt(s, crypt_method::aes_256, 1, cipher), row.want) << row.note;
    }
    EXPECT_EQ(decrypt(s, crypt_method::aes_256, 1, "short"), "");
    EXPECT_EQ(decrypt(s, crypt_method::aes_256, 1, std::string(16, 'i')), "") << "an IV alone";
}

TEST(Crypt, DecryptsInPlaceAndEncryptsWithFreshIvs) {
    security r4 = fixed_r6();
    r4.revision = 4;
    r4.key_len = 16;
    const std::string plain = "q 1 0 0 1 72 720 cm BT (in place) Tj ET Q";
    for (const crypt_method m : {crypt_method::rc4, crypt_method::aes_128, crypt_method::aes_256}) {
        const security& s = m == crypt_method::aes_256 ? fixed_r6() : r4;
        const std::string a = encrypt(s, m, 12, plain), b = encrypt(s, m, 12, plain);
        EXPECT_LE(a.size(), encrypted_size_max(m, plain.size()));
        if (m != crypt_method::rc4) {
            EXPECT_NE(a.substr(0, kAesBlock), b.substr(0, kAesBlock)) << "fresh IVs";
        }
        std::string area = a;
        area.resize(decrypt_object_bytes(s, {12, 0, m}, area, area.data()));
        EXPECT_EQ(area, plain) << int(m);
        // AES-256 uses the file key for every object; the others a key of each object's own.
        if (m != crypt_method::aes_256) {
            EXPECT_NE(decrypt(s, m, 13, a), plain) << "another object's key";
        }
    }
    EXPECT_EQ(decrypt(r4, crypt_method::identity, 5, plain), plain);
    EXPECT_EQ(encrypt(r4, crypt_method::identity, 5, plain), plain);
    const security none;
    std::string area(64, 'x');
    EXPECT_EQ(decrypt_object_bytes(none, {1, 0, crypt_method::rc4}, area, area.data()), 0u);
    size_t n = 1;
    EXPECT_FALSE(encrypt_object_bytes(none, {1, 0, crypt_method::aes_128}, "x", area.data(), &n));
    EXPECT_EQ(n, 0u);
}

// ---------------------------------------------------------------------------------------
// Dictionaries the handler refuses, each naming what it does not support.

// R4 values with an AESV2 crypt filter for strings and streams, which the handler supports.
encrypt_values r4_values() {
    encrypt_values v;
    v.filter = "Standard";
    v.v = 4;
    v.r = 4;
    v.length = 128;
    v.p = -4;
    v.o = std::string(32, 'o');
    v.u = std::string(32, 'u');
    v.stm_f = v.str_f = "StdCF";
    v.cf.push_back({"StdCF", "AESV2", 16});
    return v;
}

TEST(Crypt, RefusesWhatItDoesNotSupport) {
    const struct {
        const char* note;
        void (*change)(encrypt_values&);
        auth_outcome want;
        const char* what;
    } rows[] = {
        {"a public-key handler",
         [](encrypt_values& v) {
             v.filter = "Adobe.PubSec";
             v.sub_filter = "adbe.pkcs7.s5";
         },
         auth_outcome::unsupported_handler, "/Filter /Adobe.PubSec (/SubFilter /adbe.pkcs7.s5)"},
        {"no /Filter", [](encrypt_values& v) { v.filter.clear(); },
         auth_outcome::unsupported_handler, "no /Filter"},
        {"an undefined revision", [](encrypt_values& v) { v.r = 7; },
         auth_outcome::unsupported_revision, "/R 7"},
        {"the unpublished /V 3",
         [](encrypt_values& v) {
             v.v = 3;
             v.r = 3;
         },
         auth_outcome::unsupported_revision, "/V 3 with /R 3"},
        {"crypt filters with R3", [](encrypt_values& v) { v.r = 3; },
         auth_outcome::unsupported_revision, "/V 4 with /R 3"},
        {"an unknown /CFM", [](encrypt_values& v) { v.cf[0].cfm = "FooCrypt"; },
         auth_outcome::unsupported_method, "/CFM /FooCrypt at /R 4"},
        {"AESV3 before R5", [](encrypt_values& v) { v.cf[0].cfm = "AESV3"; },
         auth_outcome::unsupported_method, "/CFM /AESV3 at /R 4"},
        {"/StrF naming no /CF entry", [](encrypt_values& v) { v.str_f = "Other"; },
         auth_outcome::unsupported_method, "/StrF /Other, which /CF does not hold"},
        {"a key length past 128 bits",
         [](encrypt_values& v) {
             v.cf[0].cfm = "V2";
             v.length = 256;
         },
         auth_outcome::damaged, "/Length 256"},
        {"a key length not a whole byte count",
         [](encrypt_values& v) {
             v.v = 2;
             v.r = 3;
             v.length = 100;
         },
         auth_outcome::damaged, "/Length 100"},
        {"a short /O", [](encrypt_values& v) { v.o.resize(20); }, auth_outcome::damaged,
         "/O of 20 bytes"},
        {"R6 without /UE",
         [](encrypt_values& v) {
             v.v = 5;
             v.r = 6;
             v.cf[0].cfm = "AESV3";
             v.o = v.u = std::string(48, 'x');
             v.oe = std::string(32, 'e');
         },
         auth_outcome::damaged, "/UE of 0 bytes"},
    };
    for (const auto& row : rows) {
        encrypt_values v = r4_values();
        row.change(v);
        const security s = authenticate_with(v, "");
        EXPECT_EQ(outcome_name(s.outcome), std::string(outcome_name(row.want))) << row.note;
        EXPECT_EQ(s.what, row.what) << row.note;
        EXPECT_EQ(s.key_len, 0u) << row.note;
    }
    EXPECT_EQ(authenticate({nullptr, ""}).outcome, auth_outcome::damaged);
}

TEST(Crypt, NamedCryptFilters) {
    encrypt_values v = r4_values();
    v.cf.push_back({"Clear", "None", 0});
    v.cf.push_back({"Weak", "V2", 5});
    v.cf.push_back({"Odd", "AESV3", 32});
    security s;
    s.revision = 4;
    EXPECT_EQ(named_filter_method(v, s, "Identity"), crypt_method::identity);
    EXPECT_EQ(named_filter_method(v, s, "StdCF"), crypt_method::aes_128);
    EXPECT_EQ(named_filter_method(v, s, "Clear"), crypt_method::identity);
    EXPECT_EQ(named_filter_method(v, s, "Weak"), crypt_method::rc4);
    EXPECT_EQ(named_filter_method(v, s, "Odd"), std::nullopt) << "AESV3 belongs to R5 and R6";
    EXPECT_EQ(named_filter_method(v, s, "Missing"), std::nullopt);
}

} // namespace
