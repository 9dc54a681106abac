// update.cpp - the incremental update: the pages' pass, the objects kept, the section, the
// warnings.
#include "writer/update/update.h"

#include "base/threads.h"
#include "syntax/syntax.h"
#include "writer/decode_ahead.h"
#include "writer/doc_notes.h"
#include "writer/pdfa_claim.h"
#include "writer/update/chain.h"
#include "writer/update/copies.h"
#include "writer/update/isolate.h"
#include "writer/update/keep.h"
#include "writer/update/page_labels.h"
#include "writer/update/revision.h"
#include "writer/update/seal.h"
#include "writer/update/section.h"
#include "writer/update/update_text.h"

#include <algorithm>
#include <array>
#include <exception>
#include <new>
#include <optional>
#include <thread>
#include <unordered_set>
#include <utility>

namespace {

using namespace writer_detail;

// About what the update writes for each labelled page (a closing stream, a page revision);
// a guess for reserving room, not a limit.
constexpr size_t kUpdateBytesPerPage = 512;

// Warnings for what the update cannot keep true: signatures cover the document before the
// labels, and a PDF/A claim (pdfa, the part doc claims, as pdfa_part reads it) does not allow
// the font unless it is embedded (embedded_font). Reads the document only; throws
// std::bad_alloc.
std::vector<std::string> document_warnings(const quill_doc& doc, int pdfa, bool embedded_font) {
    std::vector<std::string> notes = signing_warnings(doc, signed_bytes::kept);
    if (pdfa > 0 && !embedded_font)
        notes.emplace_back("the document claims PDF/A conformance, which no longer holds: "
                           "the label font (Helvetica) is not embedded");
    return notes;
}

// What a labelled page's content and label gave on the thread that read it.
struct page_scan {
    page_verdict verdict = page_verdict::ok; // of its label
    displayed_page shown;
    content_balance balance;
    page_revision revision;
};

class update_writer {
  public:
    update_writer(const quill_doc& doc, const label_request& req, update_parts& out,
                  std::vector<std::string>& warnings, const reporter& err)
        : doc_(doc), req_(req), out_(out), warnings_(warnings), err_(err), objs_(doc.objects) {}

    int run();

  private:
    // What page i's content gives a labelled page: its balance, its label, its revision.
    void scan(unsigned slot, int32_t i, std::string_view content) noexcept;
    // The checks the rebuild makes on every page, in its order (a page object, a box with
    // room, content that can be read within the limit for one page, room for the label),
    // with each labelled page put into the update in turn: true; false after one report.
    bool visit_pages();

    const quill_doc& doc_;
    const label_request& req_;
    update_parts& out_;
    std::vector<std::string>& warnings_;
    const reporter& err_;
    const obj_lookup objs_;

    update_text u_;
    std::optional<page_revisions> revisions_;
    // The numbers of each labelled page's new objects, given before the pages are read (so
    // that the threads that read them can write the objects): for a page whose page object
    // no earlier page names, its revision as that object; for one that an earlier page
    // names, as a copy; for one whose object is no page dictionary, none (kNoPage).
    std::vector<revision_numbers> nums_;
    std::vector<page_scan> scans_;
    std::array<revision_memo, kVisitSlots> memos_;
    std::vector<int64_t> cut_short_;  // 1-based pages whose content was cut short
    std::vector<int64_t> left_small_; // 1-based pages left unlabelled as too small
};

void update_writer::scan(unsigned slot, int32_t i, std::string_view content) noexcept {
    if (!gets_label(doc_, req_, i)) return;
    page_scan& r = scans_[size_t(i)];
    try {
        r.balance = scan_balance(content);
        page_stamp stamp;
        r.verdict = stamp_page(doc_, req_, i, stamp);
        r.shown = stamp.shown;
        if (r.verdict == page_verdict::ok && nums_[size_t(i)].closing >= 0)
            revisions_->prepare(i, *objs_.find(doc_.pages.items[i].obj_num), nums_[size_t(i)],
                                content, r.balance, stamp, r.revision, memos_[slot]);
    } catch (const std::bad_alloc&) {
        r = page_scan();
        r.verdict = page_verdict::out_of_memory;
    }
}

bool update_writer::visit_pages() {
    const int32_t P = doc_.pages.count;
    scans_.assign(size_t(P), page_scan());
    content_ahead ahead(doc_, objs_, [this](unsigned slot, int32_t i, std::string_view content) {
        scan(slot, i, content);
    });
    for (int32_t i = 0; i < P; ++i) {
        const quill_page& p = doc_.pages.items[i];
        const quill_obj* o = nullptr;
        std::string_view unused;
        page_verdict v = frame_verdict(doc_, objs_, i, &o);
        if (v == page_verdict::ok) v = ahead.get(i, p, unused);
        if (v != page_verdict::ok) {
            err_(page_failure(v, i, displayed(p), ahead.refused_filter()));
            return false;
        }
        if (ahead.cut_short()) cut_short_.push_back(int64_t(i) + 1);
        if (!gets_label(doc_, req_, i)) {
            if (req_.number_of(i)) left_small_.push_back(int64_t(i) + 1);
            if (nums_[size_t(i)].page > 0) revisions_->put_copy(i, nums_[size_t(i)], u_);
            continue;
        }
        page_scan& s = scans_[size_t(i)];
        if (s.verdict != page_verdict::ok) {
            err_(page_failure(s.verdict, i, s.shown));
            return false;
        }
        if (nums_[size_t(i)].closing == kNoPage) {
            warnings_.push_back("page " + std::to_string(i + 1) +
                                " is no page dictionary (the page tree names a stream or the "
                                "catalog there); it is left as it is, without a label");
            continue;
        }
        revisions_->put(i, nums_[size_t(i)], s.balance, s.revision, u_);
        // The page's objects are in the update: what was made for them goes, so that what
        // the reading threads hold stays about as far ahead as they run.
        s.revision = page_revision();
    }
    return true;
}

int update_writer::run() {
    const std::string_view file = doc_.file();
    const int32_t P = doc_.pages.count;
    out_.kept = kept_part(doc_.stored_file());
    const std::string_view kept = doc_.stored_file().substr(size_t(out_.kept.from));
    out_.sep = !kept.empty() && (kept.back() == '\n' || kept.back() == '\r') ? "" : "\n";
    u_.base = out_.kept.shifted(doc_.len) + int64_t(out_.sep.size());
    u_.numbers = object_numbers(doc_);
    // Object streams (ISO 32000-1, 7.5.7) are left out of an encrypted document, whose
    // objects are each encrypted where they stand, and of one that claims PDF/A-1, which
    // allows neither them nor cross-reference streams (ISO 19005-1 keeps to PDF 1.4). They
    // need a cross-reference stream to name what they hold: the input's kind of section, or
    // after a classic table the one a hybrid section names, which put_section writes where
    // it can (else it writes them apart).
    const int pdfa = pdfa_part(doc_);
    u_.pack = doc_.encrypted == 0 && pdfa != 1;

    const quill_obj* cat =
        quill_obj_find(doc_.objects, doc_.catalog_num > 0 ? doc_.catalog_num : doc_.root_num);
    bool tagged = false;
    if (cat) {
        const std::string_view mark = resolve_value(
            doc_, first_value(dict_get(first_value(obj_body(file, *cat)), "MarkInfo")));
        tagged = first_value(dict_get(mark, "Marked")) == "true";
    }

    // The label font's objects name each other by their place in one run of numbers.
    const int64_t font_num = u_.numbers.take_run(int64_t(req_.font_object_count()));
    const std::vector<std::string> fonts = req_.font_objects(font_num);
    revisions_.emplace(doc_, req_, tagged, font_num);
    nums_.assign(size_t(P), revision_numbers());
    // Each page after the first that names one page object gets a copy of it, so that it
    // shows its own label; one without a label, after a first that has one, a copy of the
    // page as it was.
    std::unordered_set<int64_t> page_objects, revised;
    int64_t labelled = 0;
    for (int32_t i = 0; i < P; ++i) {
        const int64_t num = doc_.pages.items[i].obj_num;
        const quill_obj* o = objs_.find(num);
        const bool repeated = !page_objects.insert(num).second;
        revision_numbers& n = nums_[size_t(i)];
        if (!gets_label(doc_, req_, i)) {
            // Only a page dictionary is revised.
            if (repeated && revised.contains(num)) n.page = u_.numbers.take();
            continue;
        }
        if (!o || !page_dictionary(doc_, *o)) continue;
        if (!repeated) revised.insert(num);
        n.page = repeated ? u_.numbers.take() : o->num;
        n.gen = repeated ? 0 : o->gen;
        n.closing = u_.numbers.take();
        ++labelled;
    }
    // Room for what each labelled page adds (a closing stream, a revision, their entries),
    // so that the update does not move as it grows.
    u_.text.reserve(size_t(labelled) * kUpdateBytesPerPage + kUpdateBytesPerPage);
    u_.entries.reserve(size_t(labelled) * 2 + 16);
    for (size_t k = 0; k < fonts.size(); ++k)
        u_.put_body(font_num + int64_t(k), 0, fonts[k]);
    // What does not depend on the pages' labels is found on a thread of its own meanwhile:
    // whether the update chains to the input's sections, the objects it keeps, the warnings.
    bool chained = false;
    std::vector<kept_object> keep;
    std::vector<std::string> notes;
    std::exception_ptr side_fault;
    const auto side_work = [&] {
        try {
            chained = chain_holds(doc_, out_.kept, req_);
            keep = objects_to_keep(doc_, chained, out_.kept.from);
            notes = document_warnings(doc_, pdfa, req_.font_embedded());
        } catch (...) {
            side_fault = std::current_exception();
        }
    };
    bool visited = false;
    {
        const std::jthread side = run_beside(side_work);
        visited = visit_pages();
    }
    if (side_fault) std::rethrow_exception(side_fault);
    if (!visited) return 0;
    put_node_revisions(doc_, nums_, u_);
    // The catalog's revision comes before the objects kept, which leave out what the update
    // revises.
    if (!req_.page_labels.empty()) put_page_labels(doc_, req_.page_labels, u_);
    keep_objects(doc_, keep, out_.kept, u_);
    if (doc_.encryption && !seal_objects(*doc_.encryption, u_)) {
        err_(fail_code::build_failed, fail_path::none,
             "the system gives no random bytes for the encryption of the update");
        return 0;
    }
    if (!put_section(doc_, chained, u_, err_)) return 0;
    if (!cut_short_.empty()) warnings_.push_back(cut_short_warning(cut_short_));
    if (!left_small_.empty()) warnings_.push_back(small_pages_warning(left_small_));
    warnings_.insert(warnings_.end(), notes.begin(), notes.end());
    out_.update = std::move(u_.text);
    return 1;
}

} // namespace

kept_input kept_part(std::string_view file) {
    kept_input k;
    const int64_t hdr = find_bytes(
        file.substr(0, std::min<size_t>(size_t(kHeaderSearch), file.size())), 0, "%PDF-");
    if (hdr >= 0) {
        k.from = hdr;
    } else {
        // The version whose syntax ISO 32000-1 describes, and a comment of bytes past 127 that
        // marks the file as binary (7.5.2).
        k.head = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    }
    return k;
}

int build_update(const quill_doc& doc, const label_request& req, update_parts& out,
                 std::vector<std::string>& warnings, const reporter& err) {
    out = update_parts();
    try {
        update_writer w(doc, req, out, warnings, err);
        if (w.run()) return 1;
    } catch (const std::bad_alloc&) {
        err(fail_code::out_of_memory, fail_path::none, "out of memory");
    } catch (const numbers_exhausted&) {
        err(fail_code::build_failed, fail_path::none,
            "the update needs new object numbers, and every number up to %ld is in use",
            long(kMaxObjNum));
    }
    out = update_parts();
    return 0;
}

int append_numbered(const quill_doc& doc, const loaded_input& input, output_sink& out,
                    const label_request& req, std::vector<std::string>& warnings,
                    const reporter& err) {
    const kept_input keep = kept_part(doc.stored_file());
    const std::string_view kept = doc.stored_file().substr(size_t(keep.from));
    // Where a failure takes back what was handed on, the kept bytes go out on a thread of
    // their own while the update is made; elsewhere, once it is made.
    bool copied = false, copy_out_of_memory = false;
    update_parts parts;
    int built = 0;
    {
        const auto copy = [&] {
            try {
                out.copy_range(input, keep.from, kept);
            } catch (const std::bad_alloc&) {
                copy_out_of_memory = true;
            }
            copied = true;
        };
        out.put(keep.head);
        const std::jthread copier = out.takes_back_unfinished() ? run_beside(copy) : std::jthread();
        built = build_update(doc, req, parts, warnings, err);
    }
    if (!built) return 0;
    if (copy_out_of_memory) {
        err(fail_code::out_of_memory, fail_path::none, "out of memory");
        return 0;
    }
    if (!copied) out.copy_range(input, keep.from, kept);
    out.put(parts.sep);
    out.put(parts.update);
    return 1;
}
