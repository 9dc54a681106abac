// decrypt.cpp - the reader's decryption stage: the encryption dictionary read, the password
// authenticated, and every string and stream of the file's objects decrypted where it stands.
#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "pdf_parse.h"
#include "syntax/syntax.h"

namespace {

constexpr const char* kMsgNeedsPassword = "%s needs a password";
constexpr const char* kMsgWrongPassword = "wrong password for %s";
constexpr const char* kMsgUnsupported = "unsupported encryption (%s): %s";
constexpr const char* kMsgDamaged = "damaged encryption dictionary (%s): %s";
constexpr const char* kNoDictionary = "no /Encrypt in the trailer";

// The file record numbered num that stands last in the file (the newest definition while the
// table is not yet selected); null when none.
const quill_obj* newest_record(const quill_doc& d, int64_t num) {
    const quill_obj* found = nullptr;
    for (int32_t i = 0; i < d.objects.count; ++i) {
        const quill_obj& o = d.objects.items[i];
        if (o.num == num && !o.in_objstm && (!found || o.hdr_pos > found->hdr_pos)) found = &o;
    }
    return found;
}

// The record of the encryption dictionary's number num: the one the cross-reference chain
// names when it is read whole and names one, as the selection will choose it, else the
// newest in the file; null when none.
const quill_obj* dictionary_record(const quill_doc& d, int64_t num) {
    if (num >= 1 && num <= kMaxObjNum) {
        std::vector<int32_t> choice(size_t(num) + 1, kXrefUnnamed);
        if (xref_choose(d, num, choice.data()) && choice[size_t(num)] >= 0)
            return &d.objects.items[choice[size_t(num)]];
    }
    return newest_record(d, num);
}

// The value v stands for in the table as scanned: the first value of the newest record of
// the number v refers to, or v itself when it is no reference.
std::string_view scanned_value(const quill_doc& d, std::string_view v) {
    int64_t num = 0;
    if (!pdf_read_ref(v, num)) return first_value(v);
    const quill_obj* o = newest_record(d, num);
    return o ? first_value(obj_body(d.file(), *o)) : std::string_view();
}

// The trailer's /Encrypt value as written: the newest section's that names one, else the
// file's last classic trailer's; empty when none does.
std::string_view encrypt_entry(const quill_doc& d) {
    for (const xref_section& s : d.xref.sections) {
        const std::string_view v = first_value(dict_get(s.trailer, "Encrypt"));
        if (!v.empty()) return v;
    }
    return first_value(dict_get(d.xref.last_classic_trailer, "Encrypt"));
}

// The bytes of the first element of the trailer's /ID (the same sections as encrypt_entry);
// empty when there is none.
std::string first_id_bytes(const quill_doc& d) {
    std::vector<std::string_view> ids;
    std::string bytes;
    for (const xref_section& s : d.xref.sections)
        if (array_items(first_value(dict_get(s.trailer, "ID")), ids) && !ids.empty())
            return pdf_string_bytes(ids[0], bytes) ? bytes : std::string();
    if (array_items(first_value(dict_get(d.xref.last_classic_trailer, "ID")), ids) &&
        !ids.empty() && pdf_string_bytes(ids[0], bytes))
        return bytes;
    return {};
}

// The integer of entry key of dictionary dict (followed through a reference); fallback when
// it has none.
int64_t int_entry(const quill_doc& d, std::string_view dict, std::string_view key,
                  int64_t fallback) {
    int64_t v = fallback;
    return pdf_read_int(scanned_value(d, dict_get(dict, key)), v) ? v : fallback;
}

// The bytes of string entry key of dict; empty when it has none.
std::string string_entry(const quill_doc& d, std::string_view dict, std::string_view key) {
    std::string bytes;
    pdf_string_bytes(scanned_value(d, dict_get(dict, key)), bytes);
    return bytes;
}

// The values of encryption dictionary dict, as encrypt_values holds them.
encrypt_values read_values(const quill_doc& d, std::string_view dict) {
    encrypt_values v;
    v.filter = name_bytes(scanned_value(d, dict_get(dict, "Filter")));
    v.sub_filter = name_bytes(scanned_value(d, dict_get(dict, "SubFilter")));
    v.v = int_entry(d, dict, "V", 0);
    v.r = int_entry(d, dict, "R", 0);
    v.length = int_entry(d, dict, "Length", 0);
    v.p = int_entry(d, dict, "P", 0);
    v.o = string_entry(d, dict, "O");
    v.u = string_entry(d, dict, "U");
    v.oe = string_entry(d, dict, "OE");
    v.ue = string_entry(d, dict, "UE");
    v.perms = string_entry(d, dict, "Perms");
    v.encrypt_metadata = scanned_value(d, dict_get(dict, "EncryptMetadata")) != "false";
    const std::string stm = name_bytes(scanned_value(d, dict_get(dict, "StmF")));
    const std::string str = name_bytes(scanned_value(d, dict_get(dict, "StrF")));
    if (!stm.empty()) v.stm_f = stm;
    if (!str.empty()) v.str_f = str;
    const std::string_view cf = scanned_value(d, dict_get(dict, "CF"));
    std::vector<dict_entry> entries;
    dict_entries(cf, entries);
    for (const dict_entry& e : entries) {
        if (v.cf.size() >= kMaxCryptFilters) break;
        const std::string_view f = scanned_value(d, cf.substr(e.value_at, e.end - e.value_at));
        crypt_filter_values c;
        c.name = name_bytes(cf.substr(e.key_at));
        c.cfm = name_bytes(scanned_value(d, dict_get(f, "CFM")));
        c.length = int_entry(d, f, "Length", 0);
        v.cf.push_back(std::move(c));
    }
    v.id0 = first_id_bytes(d);
    return v;
}

// Decrypts in place every string of text, a file object's value text inside the document's
// bytes, with the key of object o, but the one clear_string_at names. Each string is written
// again in the clear within the bytes it took, spaces after it. False when a string's clear text
// needs more room than its encrypted form.
bool decrypt_strings(const doc_encryption& e, const quill_obj& o, char* base, size_t size) {
    const std::string_view text(base, size);
    const size_t left_at = clear_string_at(text);
    const crypt_object obj{o.num, o.gen, e.sec.strings};
    std::string bytes;
    for (const auto& [at, end] : string_tokens(text)) {
        if (at == left_at) continue;
        bytes.clear();
        pdf_string_bytes(text.substr(at, end - at), bytes);
        bytes.resize(decrypt_object_bytes(e.sec, obj, bytes, bytes.data()));
        const std::string token = pdf_string_token(bytes);
        if (token.size() > end - at) return false;
        std::memcpy(base + at, token.data(), token.size());
        std::memset(base + at + token.size(), ' ', end - at - token.size());
    }
    return true;
}

// The crypt filter a stream names in its own /Filter (ISO 32000-1, 7.4.10: /Crypt, first in
// the chain): the /Name of its decode parameters ("Identity" when it gives none), with the
// spans of the filter name and of its parameters in dict; found false when the stream names
// none.
struct own_filter {
    bool found = false;
    std::string name = "Identity";
    size_t name_at = 0, name_end = 0;   // "/Crypt"
    size_t parms_at = 0, parms_end = 0; // its parameters (parms_end 0: none given)
    bool alone = false;                 // /Filter is the name itself, not an array
    bool parms_in_array = false;        // the parameters are the first of an array
};

// What the stream dictionary dict says of a crypt filter of its own (see own_filter).
own_filter stream_crypt_filter(std::string_view dict) {
    own_filter f;
    std::vector<dict_entry> entries;
    dict_entries(dict, entries);
    std::string_view filter, parms;
    size_t filter_at = 0, parms_at = 0;
    for (const dict_entry& en : entries) {
        if (en.key == "Filter" && filter.empty()) {
            filter_at = pdf_skip_space(dict, en.value_at);
            filter = dict.substr(filter_at, en.end - filter_at);
        } else if (en.key == "DecodeParms" && parms.empty()) {
            parms_at = pdf_skip_space(dict, en.value_at);
            parms = dict.substr(parms_at, en.end - parms_at);
        }
    }
    f.alone = !filter.empty() && filter[0] == '/';
    size_t first = 0;
    if (!f.alone && !filter.empty() && filter[0] == '[') first = pdf_skip_space(filter, 1);
    if (first >= filter.size() || name_bytes(filter.substr(first)) != "Crypt") return f;
    f.found = true;
    f.name_at = filter_at + first;
    f.name_end = filter_at + pdf_token_end(filter, first);
    std::string_view p = parms;
    size_t p_first = 0;
    f.parms_in_array = !p.empty() && p[0] == '[';
    if (f.parms_in_array) p_first = pdf_skip_space(p, 1);
    if (p_first < p.size() && pair_at(p, p_first, '<')) {
        f.parms_at = parms_at + p_first;
        f.parms_end = parms_at + pdf_value_end(p, p_first);
        const std::string name = name_bytes(dict_get(p.substr(p_first), "Name"));
        if (!name.empty()) f.name = name;
    }
    return f;
}

// Takes the /Crypt filter f out of the stream dictionary whose text starts at base, its data
// being in the clear now: the name goes (as an empty chain when it was the whole /Filter),
// and so do its parameters (null when they were the whole /DecodeParms), so that the other
// filters keep theirs.
void drop_crypt_filter(const own_filter& f, char* base) {
    std::memset(base + f.name_at, ' ', f.name_end - f.name_at);
    if (f.alone) std::memcpy(base + f.name_at, "[]", 2);
    if (f.parms_end > f.parms_at) {
        std::memset(base + f.parms_at, ' ', f.parms_end - f.parms_at);
        if (!f.parms_in_array)
            std::memcpy(base + f.parms_at, "null", std::min<size_t>(4, f.parms_end - f.parms_at));
    }
}

// The numbers of the records of d outside object streams.
std::unordered_set<int64_t> file_numbers(const quill_doc& d) {
    std::unordered_set<int64_t> nums;
    for (int32_t i = 0; i < d.objects.count; ++i)
        if (!d.objects.items[i].in_objstm) nums.insert(d.objects.items[i].num);
    return nums;
}

// Whether the length of file stream o is known before the object streams are expanded: its
// /Length is direct, or names an object of the file (one of `in_file`).
bool length_known(const quill_doc& d, const quill_obj& o,
                  const std::unordered_set<int64_t>& in_file) {
    int64_t direct = -1, reference = -1;
    if (o.dict_pos < 0 || o.dict_end <= o.dict_pos) return true;
    parse_length(d.file(), o.dict_pos, o.dict_end, direct, reference);
    return direct >= 0 || reference <= 0 || in_file.count(reference) != 0;
}

// The value of file record o in file (the document's bytes, or the stored ones at the same
// places, cut where the next record's header stands): its first value, a stream's
// dictionary, even where the record has no endobj; empty when it has none.
std::string_view value_text(std::string_view file, const quill_obj& o) {
    std::string_view text = o.has_stream ? obj_text(file, o) : obj_body(file, o);
    if (text.empty()) text = obj_text(file, o);
    return text.substr(0, pdf_value_end(text, pdf_skip_space(text, 0)));
}

// Gives file record o, whose value holds a string that does not fit in the clear where its
// encrypted form stands, its value in the clear in the document's arena, read from the stored
// bytes: o is then read as an object stream's member is, its own header standing for its
// container's. False when there is no memory for it.
bool move_into_clear(quill_doc& d, quill_obj& o, int64_t limit) {
    const doc_encryption& e = *d.encryption;
    const std::string_view stored =
        value_text(std::string_view(e.stored).substr(0, size_t(limit)), o);
    const crypt_object obj{o.num, o.gen, e.sec.strings};
    std::string clear, bytes;
    rewrite_strings(
        stored, clear_string_at(stored),
        [&](std::string_view encrypted, std::string& to) {
            bytes.assign(encrypted);
            bytes.resize(decrypt_object_bytes(e.sec, obj, bytes, bytes.data()));
            to += pdf_string_token(bytes);
            return true;
        },
        clear);
    char* block = static_cast<char*>(arena_alloc(d.arena, clear.size() + 1));
    if (!block) return false;
    std::memcpy(block, clear.data(), clear.size());
    o.in_objstm = 1;
    o.data = block;
    o.data_len = int64_t(clear.size());
    o.container_pos = o.hdr_pos;
    return true;
}

// Which parts of a record a pass decrypts, and where the record's bytes end at the most: the
// next record's header (so that the value of a record whose dictionary does not close, read
// to the end, takes in no string of another).
struct record_parts {
    bool strings = false;
    bool stream = false;
    int64_t limit = 0;
};

// The headers of the records outside object streams, in file order, each once.
std::vector<int64_t> record_headers(const quill_doc& d) {
    std::vector<int64_t> heads;
    for (int32_t i = 0; i < d.objects.count; ++i)
        if (!d.objects.items[i].in_objstm && d.objects.items[i].hdr_pos >= 0)
            heads.push_back(d.objects.items[i].hdr_pos);
    std::sort(heads.begin(), heads.end());
    heads.erase(std::unique(heads.begin(), heads.end()), heads.end());
    return heads;
}

// Where the bytes of the record whose header is at pos end at the most: the next header in
// heads, else the end of the file (len).
int64_t record_limit(const std::vector<int64_t>& heads, int64_t pos, int64_t len) {
    const auto next = std::upper_bound(heads.begin(), heads.end(), pos);
    return next == heads.end() ? len : *next;
}

// Decrypts the parts of file record o in place: its strings (or, when one does not fit, its
// value moved into the clear elsewhere: move_into_clear), and its stream data with the
// record's stream_end moved to the end of the clear bytes. True; false with `what` naming
// what could not be decrypted.
bool decrypt_record(quill_doc& d, quill_obj& o, record_parts parts, std::string& what) {
    const doc_encryption& e = *d.encryption;
    const std::string_view dict = value_text(d.file().substr(0, size_t(parts.limit)), o);
    // A view into the document's bytes, which this stage writes (none when empty).
    char* const dict_base = dict.empty() ? nullptr : d.data + (dict.data() - d.data);
    const kept_clear clear = clear_part(e, o.num, dict, o.has_stream != 0);
    if (clear == kept_clear::record) return true;
    if (parts.strings && !dict.empty() && !decrypt_strings(e, o, dict_base, dict.size())) {
        if (!o.has_stream)
            return move_into_clear(d, o, parts.limit) ||
                   (what = "no memory to decrypt object " + std::to_string(o.num), false);
        what =
            "a string of stream " + std::to_string(o.num) + " longer in the clear than encrypted";
        return false;
    }
    if (!parts.stream || !o.has_stream || clear == kept_clear::stream || o.stream_pos < 0 ||
        o.stream_end <= o.stream_pos || o.stream_end > parts.limit)
        return true;
    crypt_object obj{o.num, o.gen, e.sec.streams};
    const own_filter f = stream_crypt_filter(dict);
    if (f.found) {
        const std::optional<crypt_method> m = named_filter_method(e.values, e.sec, f.name);
        if (!m) {
            what = "/Crypt filter /" + f.name;
            return false;
        }
        obj.method = *m;
        drop_crypt_filter(f, dict_base);
    }
    char* data = d.data + o.stream_pos;
    const std::string_view in(data, size_t(o.stream_end - o.stream_pos));
    o.stream_end = o.stream_pos + int64_t(decrypt_object_bytes(e.sec, obj, in, data));
    return true;
}

// Reports the failure of an authentication that did not open the document (or of a
// decryption it could not make, as s says it), with d.encryption dropped: -1.
int refuse(quill_doc& d, quill_err_fn err, const char* name, const security& s,
           const load_request& req) {
    failure f;
    switch (s.outcome) {
    case auth_outcome::wrong_password:
        f = req.password.empty()
                ? make_failure(fail_code::needs_password, fail_path::input, kMsgNeedsPassword, name)
                : make_failure(fail_code::wrong_password, fail_path::input, kMsgWrongPassword,
                               name);
        break;
    case auth_outcome::damaged:
        f = make_failure(fail_code::encryption_damaged, fail_path::input, kMsgDamaged,
                         s.what.c_str(), name);
        break;
    default:
        f = make_failure(fail_code::encryption_unsupported, fail_path::input, kMsgUnsupported,
                         s.what.c_str(), name);
        break;
    }
    f.encryption = s.what;
    d.encryption.reset();
    err(std::move(f));
    return -1;
}

// The outcome of a document whose encryption uses what this reader does not decrypt.
security unsupported(std::string what) {
    security s;
    s.outcome = auth_outcome::unsupported_method;
    s.what = std::move(what);
    return s;
}

} // namespace

kept_clear clear_part(const doc_encryption& e, int64_t num, std::string_view dict, bool stream) {
    if (num == e.dict_num) return kept_clear::record;
    const std::string type = name_bytes(dict_get(dict, "Type"));
    if (stream && type == "XRef") return kept_clear::record;
    if (stream && type == "Metadata" && !e.sec.encrypt_metadata) return kept_clear::stream;
    return kept_clear::nothing;
}

size_t clear_string_at(std::string_view dict) {
    const std::string type = name_bytes(dict_get(dict, "Type"));
    if (type != "Sig" && type != "DocTimeStamp") return std::string_view::npos;
    std::vector<dict_entry> entries;
    dict_entries(dict, entries);
    for (const dict_entry& en : entries)
        if (en.key == "Contents") return pdf_skip_space(dict, en.value_at);
    return std::string_view::npos;
}

int decrypt_records(quill_doc& d, const load_request& req, const char* name, quill_err_fn err) {
    const std::string_view entry = encrypt_entry(d);
    if (entry.empty() && !d.encrypted) return 0;
    if (entry.empty()) {
        security none;
        none.outcome = auth_outcome::damaged;
        none.what = kNoDictionary;
        return refuse(d, err, name, none, req);
    }
    auto e = std::make_unique<doc_encryption>();
    e->entry = std::string(entry);
    int64_t num = 0;
    std::string_view dict = first_value(entry);
    if (pdf_read_ref(entry, num)) {
        e->dict_num = num;
        const quill_obj* rec = dictionary_record(d, num);
        dict = rec ? value_text(d.file(), *rec) : std::string_view();
    }
    e->values = read_values(d, dict);
    auth_request a;
    a.values = &e->values;
    a.password = req.password;
    e->sec = authenticate(a);
    if (e->sec.outcome != auth_outcome::user && e->sec.outcome != auth_outcome::owner)
        return refuse(d, err, name, e->sec, req);
    e->stored.assign(d.data, size_t(d.len));
    d.encryption = std::move(e);
    std::string what;
    const std::unordered_set<int64_t> in_file = file_numbers(d);
    const std::vector<int64_t> heads = record_headers(d);
    for (int32_t i = 0; i < d.objects.count; ++i) {
        quill_obj& o = d.objects.items[i];
        if (o.in_objstm) continue;
        const record_parts parts{true, !o.has_stream || length_known(d, o, in_file),
                                 record_limit(heads, o.hdr_pos, d.len)};
        if (!decrypt_record(d, o, parts, what)) return refuse(d, err, name, unsupported(what), req);
    }
    return 0;
}

int decrypt_remaining_streams(quill_doc& d, const load_request& req, const char* name,
                              quill_err_fn err) {
    if (!d.encryption) return 0;
    std::string what;
    const std::unordered_set<int64_t> in_file = file_numbers(d);
    const std::vector<int64_t> heads = record_headers(d);
    for (int32_t i = 0; i < d.objects.count; ++i) {
        quill_obj& o = d.objects.items[i];
        if (o.in_objstm || !o.has_stream || length_known(d, o, in_file)) continue;
        if (!decrypt_record(d, o, {false, true, record_limit(heads, o.hdr_pos, d.len)}, what))
            return refuse(d, err, name, unsupported(what), req);
    }
    return 0;
}
