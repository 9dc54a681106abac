// update.cpp - the incremental update: the pages' pass, the objects kept, the section, the
// warnings.
#include "writer/update/update.h"

#include "base/threads.h"
#include "syntax/syntax.h"
#include "writer/decode_ahead.h"
#include "writer/doc_notes.h"
#include "writer/pdfa_claim.h"
#include "writer/update/isolate.h"
#include "writer/update/keep.h"
#include "writer/update/page_labels.h"
#include "writer/update/revision.h"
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

// Where the file's %PDF header starts, when it stands within kHeaderSearch bytes; else 0.
int64_t header_offset(std::string_view file) {
    const int64_t hdr =
        find_bytes(file.substr(0, std::min<size_t>(kHeaderSearch, file.size())), 0, "%PDF-");
    return hdr > 0 ? hdr : 0;
}

// Warnings for what the update cannot keep true: signatures cover the document before the
// labels, and a PDF/A claim does not allow the font unless it is embedded (embedded_font).
// Reads the document only; throws std::bad_alloc.
std::vector<std::string> document_warnings(const quill_doc& doc, bool embedded_font) {
    std::vector<std::string> notes = signing_warnings(doc, signed_bytes::kept);
    if (claims_pdfa(doc) && !embedded_font)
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
    // The closing stream's object number for each page, given before the pages are read (so
    // that the threads that read them can write the object): for each labelled page whose
    // page object no earlier page names, the next number after the font's; -1 for the others.
    std::vector<int64_t> closing_num_;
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
        const int64_t closing = closing_num_[size_t(i)];
        if (r.verdict == page_verdict::ok && closing >= 0)
            revisions_->prepare(i, *objs_.find(doc_.pages.items[i].obj_num), closing, r.balance,
                                stamp, r.revision, memos_[slot]);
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
            continue;
        }
        page_scan& s = scans_[size_t(i)];
        if (s.verdict != page_verdict::ok) {
            err_(page_failure(s.verdict, i, s.shown));
            return false;
        }
        // Entries of the page list that name one page object share its one revision.
        if (closing_num_[size_t(i)] < 0) {
            warnings_.push_back("page " + std::to_string(i + 1) +
                                " is the same page object as an earlier page and shows its label");
            continue;
        }
        revisions_->put(i, *o, s.balance, closing_num_[size_t(i)], s.revision, u_);
        // The page's objects are in the update: what was made for them goes, so that what
        // the reading threads hold stays about as far ahead as they run.
        s.revision = page_revision();
    }
    return true;
}

int update_writer::run() {
    const std::string_view file = doc_.file();
    const int32_t P = doc_.pages.count;
    out_.keep_from = header_offset(file);
    const std::string_view kept = file.substr(size_t(out_.keep_from));
    out_.sep = !kept.empty() && (kept.back() == '\n' || kept.back() == '\r') ? "" : "\n";
    u_.base = int64_t(kept.size() + out_.sep.size());
    const bool chained =
        doc_.xref_decided && doc_.xref.whole && !doc_.xref.sections.empty() && out_.keep_from == 0;
    int64_t size = 0;
    double stated = 0;
    if (pdf_read_number(dict_get(doc_.xref.newest_trailer(), "Size"), stated) && stated > 0 &&
        stated <= double(kMaxObjNum) + 1)
        size = int64_t(stated);
    u_.next_num = std::max(doc_.max_obj_num + 1, size);

    const quill_obj* cat =
        quill_obj_find(doc_.objects, doc_.catalog_num > 0 ? doc_.catalog_num : doc_.root_num);
    bool tagged = false;
    if (cat) {
        const std::string_view mark = resolve_value(
            doc_, first_value(dict_get(first_value(obj_body(file, *cat)), "MarkInfo")));
        tagged = first_value(dict_get(mark, "Marked")) == "true";
    }

    const int64_t font_num = u_.next_num;
    const std::vector<std::string> fonts = req_.font_objects(font_num);
    u_.next_num += int64_t(fonts.size());
    revisions_.emplace(doc_, req_, tagged, font_num);
    closing_num_.assign(size_t(P), -1);
    std::unordered_set<int64_t> page_objects;
    for (int32_t i = 0; i < P; ++i)
        if (gets_label(doc_, req_, i) && page_objects.insert(doc_.pages.items[i].obj_num).second)
            closing_num_[size_t(i)] = u_.next_num++;
    // Room for what each labelled page adds (a closing stream, a revision, their entries),
    // so that the update does not move as it grows.
    const int64_t labelled = u_.next_num - font_num - int64_t(fonts.size());
    u_.text.reserve(size_t(labelled) * kUpdateBytesPerPage + kUpdateBytesPerPage);
    u_.entries.reserve(size_t(labelled) * 2 + 16);
    for (size_t k = 0; k < fonts.size(); ++k) {
        u_.begin_object(font_num + int64_t(k), 0);
        u_.text += fonts[k];
        u_.end_object();
    }
    // What does not depend on the pages' labels is found on a thread of its own meanwhile.
    std::vector<kept_object> keep;
    std::vector<std::string> notes;
    std::exception_ptr side_fault;
    const auto side_work = [&] {
        try {
            keep = objects_to_keep(doc_, chained, out_.keep_from);
            notes = document_warnings(doc_, req_.font_embedded());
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
    // The catalog's revision comes before the objects kept, which leave out what the update
    // revises.
    if (!req_.page_labels.empty()) put_page_labels(doc_, req_.page_labels, u_);
    keep_objects(doc_, keep, out_.keep_from, u_);
    if (!put_section(doc_, chained, u_, err_)) return 0;
    if (!cut_short_.empty()) warnings_.push_back(cut_short_warning(cut_short_));
    if (!left_small_.empty()) warnings_.push_back(small_pages_warning(left_small_));
    warnings_.insert(warnings_.end(), notes.begin(), notes.end());
    out_.update = std::move(u_.text);
    return 1;
}

} // namespace

int build_update(const quill_doc& doc, const label_request& req, update_parts& out,
                 std::vector<std::string>& warnings, const reporter& err) {
    out = update_parts();
    try {
        update_writer w(doc, req, out, warnings, err);
        if (w.run()) return 1;
    } catch (const std::bad_alloc&) {
        err(fail_code::out_of_memory, fail_path::none, "out of memory");
    }
    out = update_parts();
    return 0;
}

int append_numbered(const quill_doc& doc, const loaded_input& input, output_sink& out,
                    const label_request& req, std::vector<std::string>& warnings,
                    const reporter& err) {
    const int64_t keep_from = header_offset(doc.file());
    const std::string_view kept = doc.file().substr(size_t(keep_from));
    // Where a failure takes back what was handed on, the kept bytes go out on a thread of
    // their own while the update is made; elsewhere, once it is made.
    bool copied = false, copy_out_of_memory = false;
    update_parts parts;
    int built = 0;
    {
        const auto copy = [&] {
            try {
                out.copy_range(input, keep_from, kept);
            } catch (const std::bad_alloc&) {
                copy_out_of_memory = true;
            }
            copied = true;
        };
        const std::jthread copier = out.takes_back_unfinished() ? run_beside(copy) : std::jthread();
        built = build_update(doc, req, parts, warnings, err);
    }
    if (!built) return 0;
    if (copy_out_of_memory) {
        err(fail_code::out_of_memory, fail_path::none, "out of memory");
        return 0;
    }
    if (!copied) out.copy_range(input, keep_from, kept);
    out.put(parts.sep);
    out.put(parts.update);
    return 1;
}
