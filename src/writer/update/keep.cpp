// keep.cpp - finds the input objects an update writes again or lists, and writes them.
#include "writer/update/keep.h"

#include "syntax/syntax.h"

namespace {

// True when file stream o's /Length (direct, or the integer object it names) is the length
// the reader measured. A /Length must be an integer (ISO 32000-1, 7.3.8.2): a real number
// there is no length, whatever it rounds to.
bool length_right(const quill_doc& doc, const quill_obj& o) {
    const std::string_view file = doc.file();
    int64_t direct = -1, reference = -1;
    parse_length(file, o.dict_pos, o.dict_end, direct, reference);
    if (direct < 0 && reference > 0) {
        const quill_obj* r = quill_obj_find(doc.objects, reference);
        if (!r || quill_obj_has_stream(*r) ||
            !pdf_read_int(first_value(obj_body(file, *r)), direct))
            return false;
    }
    return direct == o.stream_len;
}

} // namespace

std::vector<kept_object> objects_to_keep(const quill_doc& doc, bool chained, int64_t keep_from) {
    const std::string_view file = doc.file();
    std::vector<kept_object> keep;
    for (int32_t k = 0; k < doc.objects.count; ++k) {
        const quill_obj& o = doc.objects.items[k];
        if (o.num <= 0 || quill_obj_find(doc.objects, o.num) != &o) continue;
        const bool file_stream = !o.in_objstm && quill_obj_has_stream(o) && !o.stream_damaged &&
                                 o.dict_pos >= 0 && o.dict_end > o.dict_pos;
        const bool dropped = !chained && o.hdr_pos < keep_from;
        // An endobj run into the next token ("endobj3 0 obj") is no keyword to other readers.
        // An object that has no endobj of its own (it ends at the next header, obj_end then
        // standing at endobj_pos) has none run into anything: written again, its text could
        // read otherwise after the rest of the file than where it stands.
        const int64_t after = o.endobj_pos + 6;
        const bool glued = !o.in_objstm && o.endobj_pos > 0 && o.obj_end == after &&
                           after < doc.len &&
                           !is_pdf_ws(static_cast<unsigned char>(file[size_t(after)])) &&
                           !is_pdf_delim(static_cast<unsigned char>(file[size_t(after)]));
        // A header whose tokens the scan took apart at bytes that are no PDF white space (a
        // vertical tab) gives the object no body that reads: it is not listed at its place.
        obj_header h;
        const bool header_reads = o.in_objstm || read_obj_header(file, o.hdr_pos, h);
        // The encryption dictionary stays as the input stores it, whatever damage is around
        // it: its strings are the password checks, and its /Length is the key's length in
        // bits, never a stream's to measure again (ISO 32000-1, 7.6.1). An unchained section
        // lists it where it stands, or writes its stored text again where the output drops
        // it.
        if (doc.encryption && o.num == doc.encryption->dict_num) {
            if (dropped)
                keep.push_back({k, kept_object::stored});
            else if (!chained && header_reads)
                keep.push_back({k, kept_object::list});
            continue;
        }
        if (file_stream && (dropped || !length_right(doc, o)))
            keep.push_back({k, kept_object::restream});
        else if ((chained && !glued) || !header_reads)
            continue;
        else if (o.in_objstm || dropped || glued)
            keep.push_back({k, kept_object::rewrite});
        else
            keep.push_back({k, kept_object::list});
    }
    return keep;
}

void keep_objects(const quill_doc& doc, const std::vector<kept_object>& keep,
                  const kept_input& input, update_text& u) {
    const std::string_view file = doc.file();
    std::vector<bool> replaced(size_t(u.numbers.size()), false);
    for (const xref_entry& e : u.entries)
        replaced[size_t(e.num)] = true;
    for (const kept_object& kept : keep) {
        const quill_obj& o = doc.objects.items[kept.k];
        if (replaced[size_t(o.num)]) continue;
        switch (kept.how) {
        case kept_object::restream:
            // The data as the reader reads it (in an encrypted document, in the clear).
            u.put_stream_object(
                o.num, o.gen, file.substr(size_t(o.dict_pos), size_t(o.dict_end - o.dict_pos)),
                file.substr(size_t(o.stream_pos), size_t(o.stream_end - o.stream_pos)));
            break;
        case kept_object::rewrite: {
            const std::string_view body = obj_body(file, o);
            if (body.empty()) break;
            if (quill_obj_has_stream(o)) {
                u.put_body(o.num, o.gen, body);
                break;
            }
            // An object other than a stream is its first value (ISO 32000-1, 7.3.10): what
            // follows it in the input, or what a dictionary left open runs on over, may read
            // as objects of their own where the output holds it again. A dictionary left open
            // is written anew from its entries that read whole. Its strings keep no object
            // keyword that a reading without strings would take.
            const std::string_view value = first_value(body);
            std::string text;
            if (value.starts_with("<<") && !pdf_value_closed(value, 0))
                append_without_obj_keywords(dict_rewritten(value), text);
            else
                append_without_obj_keywords(value, text);
            u.put_body(o.num, o.gen, text);
            break;
        }
        case kept_object::stored: {
            // The decryption keeps every record's offsets, so its extents hold in the stored
            // bytes too.
            const std::string_view body = obj_body(doc.stored_file(), o);
            if (!body.empty()) u.put_body(o.num, o.gen, body);
            break;
        }
        case kept_object::list:
            u.entries.push_back({o.num, xref_entry::at_offset, input.shifted(o.hdr_pos), o.gen});
            break;
        }
    }
}
