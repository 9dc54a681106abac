// fuzz_decrypt.cpp - fuzz target: bytes in, loaded as the tool's default mode loads them, an
// encrypted document decrypted with a fixed password, then numbered as an incremental update.
// Checked: a decrypted record's stream stays inside the file; the numbered output of an
// encrypted document, loaded again with the same password, opens with the same file key (the
// update encrypted as the input is).
#include "pdf_parse.h"
#include "writer/page_pass.h"
#include "writer/update/update.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The password every input is opened with (the seeds' user password, or their empty one).
constexpr std::string_view kPassword = "fuzz";

// Stops the run as a finding when an invariant does not hold.
void require(bool holds) {
    if (!holds) std::abort();
}

// How often bytes hold a header "num 0 obj" (any number of them for a direct dictionary).
size_t definitions(std::string_view bytes, int64_t num) {
    if (num < 0) return 0;
    const std::string header = std::to_string(num) + " 0 obj";
    size_t n = 0;
    for (size_t at = bytes.find(header); at != std::string_view::npos;
         at = bytes.find(header, at + 1))
        ++n;
    return n;
}

bool load(std::string_view bytes, quill_doc& doc, failure& f) {
    load_request req;
    req.decrypt = true;
    req.password = kPassword;
    return quill_doc_load_mem("fuzz.pdf", bytes, doc, reporter(f), req) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    quill_doc doc;
    failure f;
    if (!load(bytes, doc, f) || !doc.encryption) return 0;
    for (int32_t i = 0; i < doc.objects.count; ++i) {
        const quill_obj& o = doc.objects.items[i];
        if (o.has_stream && !o.in_objstm && o.stream_pos >= 0) require(o.stream_end <= doc.len);
    }
    label_request req;
    req.look.format = "Page {n} of {total}";
    if (!check_request(doc, req, reporter(f))) return 0;
    update_parts parts;
    std::vector<std::string> warnings;
    if (!build_update(doc, req, parts, warnings, reporter(f))) return 0;
    std::string out = parts.kept.head;
    out += doc.stored_file().substr(size_t(parts.kept.from));
    out += parts.sep;
    out += parts.update;
    // The output may not load where the input's damage leads the reader's scan elsewhere once
    // the update follows it (see fuzz_update.cpp), the encryption dictionary's object too;
    // where the input holds that object once, the password opens the output, with the same
    // key.
    quill_doc again;
    failure g;
    const bool loaded = load(out, again, g);
    if (definitions(bytes, doc.encryption->dict_num) <= 1)
        require(g.code != fail_code::wrong_password && g.code != fail_code::needs_password);
    if (!loaded || !again.encryption) return 0;
    const security& a = doc.encryption->sec;
    const security& b = again.encryption->sec;
    require(a.key_len == b.key_len && std::memcmp(a.key, b.key, a.key_len) == 0);
    return 0;
}
