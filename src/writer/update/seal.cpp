// seal.cpp - the update's objects encrypted with the input's file key, each with its own number.
#include "writer/update/seal.h"

#include "syntax/syntax.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

// bytes encrypted for obj, appended to out; false when they cannot be.
bool append_encrypted(const security& s, const crypt_object& obj, std::string_view bytes,
                      std::string& out) {
    const size_t at = out.size();
    out.resize(at + encrypted_size_max(obj.method, bytes.size()));
    size_t len = 0;
    const bool ok = encrypt_object_bytes(s, obj, bytes, out.data() + at, &len);
    out.resize(at + len);
    return ok;
}

// The value text v with its strings (but the one clear_string_at names) encrypted for
// object (num, gen), appended to out.
bool append_sealed_value(const doc_encryption& e, int64_t num, int64_t gen, std::string_view v,
                         std::string& out) {
    const crypt_object obj{num, gen, e.sec.strings};
    std::string sealed;
    return rewrite_strings(
        v, clear_string_at(v),
        [&](std::string_view bytes, std::string& to) {
            sealed.clear();
            if (!append_encrypted(e.sec, obj, bytes, sealed)) return false;
            // In hexadecimal: the clear text, written as the shortest string token, never needs
            // more room, so that a reader that decrypts each string where it stands (this one)
            // reads the output again.
            to += pdf_hex_string(sealed);
            return true;
        },
        out);
}

// Appends object text t (from its header to its next object) to out, encrypted.
bool append_sealed_object(const doc_encryption& e, std::string_view t, std::string& out) {
    obj_header h;
    if (!read_obj_header(t, 0, h)) {
        out += t;
        return true;
    }
    const size_t body = pdf_skip_space(t, size_t(h.end));
    const size_t value_end = pdf_value_end(t, body);
    const std::string_view value = t.substr(body, value_end - body);
    size_t after = pdf_skip_space(t, value_end);
    const bool stream = kw_at(t, int64_t(after), "stream") != 0;
    const kept_clear clear = clear_part(e, h.num, value, stream);
    if (clear == kept_clear::record) {
        out += t;
        return true;
    }
    out += t.substr(0, body);
    int64_t length = -1;
    if (!stream || !pdf_read_int(first_value(dict_get(value, "Length")), length) || length < 0 ||
        clear == kept_clear::stream)
        return append_sealed_value(e, h.num, h.gen, value, out) &&
               (out += t.substr(value_end), true);
    // The data starts after the keyword's end of line (ISO 32000-1, 7.3.8.1).
    after += 6;
    if (after < t.size() && t[after] == '\r') ++after;
    if (after < t.size() && t[after] == '\n') ++after;
    const std::string_view data = t.substr(after, std::min(size_t(length), t.size() - after));
    std::string sealed;
    if (!append_encrypted(e.sec, {h.num, h.gen, e.sec.streams}, data, sealed)) return false;
    if (!append_sealed_value(e, h.num, h.gen,
                             dict_set(value, "Length", std::to_string(sealed.size())), out))
        return false;
    out += t.substr(value_end, after - value_end);
    out += sealed;
    out += t.substr(after + data.size());
    return true;
}

} // namespace

bool seal_objects(const doc_encryption& e, update_text& u) {
    // The objects in the update, in their order there.
    std::vector<size_t> order;
    const int64_t end = u.offset_now();
    for (size_t k = 0; k < u.entries.size(); ++k)
        if (u.entries[k].kind == xref_entry::at_offset && u.entries[k].offset >= u.base &&
            u.entries[k].offset < end)
            order.push_back(k);
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return u.entries[a].offset < u.entries[b].offset; });
    std::string out;
    out.reserve(u.text.size() + u.text.size() / 8);
    std::vector<int64_t> moved(order.size());
    size_t copied = 0;
    for (size_t k = 0; k < order.size(); ++k) {
        const size_t from = size_t(u.entries[order[k]].offset - u.base);
        const size_t to =
            k + 1 < order.size() ? size_t(u.entries[order[k + 1]].offset - u.base) : u.text.size();
        out += std::string_view(u.text).substr(copied, from - copied);
        moved[k] = u.base + int64_t(out.size());
        if (!append_sealed_object(e, std::string_view(u.text).substr(from, to - from), out))
            return false;
        copied = to;
    }
    out += std::string_view(u.text).substr(copied);
    for (size_t k = 0; k < order.size(); ++k)
        u.entries[order[k]].offset = moved[k];
    u.text = std::move(out);
    return true;
}
