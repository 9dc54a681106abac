// append.cpp - the incremental update that labels pages while keeping every byte of the input.
#include "append.h"

#include "isolate.h"
#include "syntax/syntax.h"
#include "writer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <new>
#include <thread>
#include <unordered_set>
#include <utility>

namespace {

// How far into the file a %PDF header is looked for (ISO 32000-1, 7.5.2 allows junk
// before it; readers look within the first kilobyte).
constexpr int64_t kHeaderSearch = 1024;
// Field widths of the cross-reference stream entries this update writes: type, offset,
// generation (ISO 32000-1, 7.5.8.3).
constexpr int kXrefOffsetBytes = 5;
constexpr int kXrefGenBytes = 2;

// About what the update writes for each labelled page (a closing stream, a page revision);
// a guess for reserving room, not a limit.
constexpr size_t kUpdateBytesPerPage = 512;

// Where the file's %PDF header starts, when it stands within kHeaderSearch bytes; else 0.
int64_t header_offset(std::string_view file) {
    const int64_t hdr =
        find_bytes(file.substr(0, std::min<size_t>(kHeaderSearch, file.size())), 0, "%PDF-");
    return hdr > 0 ? hdr : 0;
}

// The text of object num (generation 0) as a stream holding data.
std::string stream_object(int64_t num, std::string_view data) {
    std::string t = std::to_string(num);
    t += " 0 obj\n<< /Length ";
    t += std::to_string(data.size());
    t += " >>\nstream\n";
    t += data;
    t += "\nendstream\nendobj\n";
    return t;
}

// One entry of the update's cross-reference section.
struct xref_entry {
    int64_t num = 0;
    int64_t offset = 0; // from the start of the output; unused for a free entry
    int64_t gen = 0;
    bool in_use = true;
};

// An object of the input the update writes again or lists (object k of the table).
struct kept_object {
    int32_t k = 0;
    // restream: a file stream written again with its measured length; rewrite: written
    // again as the reader has it; list: listed where the reader found it.
    enum how_t { restream, rewrite, list } how = list;
};

// What one thread that prepares pages remembers from page to page.
struct thread_memo {
    res_memo res;              // what page-tree nodes give to inherited resource lookups
    std::string_view font_for; // the resources font_name was found for
    std::string font_name;     // the label font's name in them
};

// What labelling a page needs from the page alone, found by the thread that scans it.
struct label_prep {
    // too_small: the page has no room for the label (width and height, in points, say how
    // much it has); no_memory: the label could not be made.
    enum status_t { ok, too_small, no_memory } status = ok;
    double width = 0, height = 0;
    std::string closing; // the closing stream, as a whole object
    // The page's revision, as a whole object, with "[]" at contents_at standing for its
    // /Contents array and "R" at resources_at for the reference to its resources.
    std::string revised;
    size_t contents_at = 0, resources_at = 0;
    // The /Contents array past the opening stream's reference: the page's content streams
    // and the closing stream, each as " N G R", and the closing "]".
    std::string contents_tail;
    std::string_view res; // its resources dictionary (its own or inherited)
};

// What reading and scanning one page's content gave.
struct page_scan {
    // retry: a worker's bounded read gave up; the page is read again without that bound.
    enum status_t { ok, too_large, undecodable, no_memory, retry } status = ok;
    std::string_view refused_filter; // undecodable: the filter that kept it, when known
    content_balance balance;
    label_prep label; // for a labelled page that reads
};

// Reads the content of page object o as the rebuilding writer reads it, and scans its
// balance when `scan`; content holds the bytes until the next call. With a bound above 0
// the read is strict within it, and any failure gives retry.
page_scan scan_page(const quill_doc& doc, const quill_obj& o, bool scan, quill_buf& content,
                    uint64_t bound = 0) {
    page_scan r;
    content_limit lim;
    if (bound > 0) {
        lim.bytes = bound;
        lim.strict = true;
    }
    content.len = 0;
    if (content.data) content.data[0] = '\0';
    if (!quill_get_page_content(doc.file(), doc.objects, o, content, &lim)) {
        r.status = bound > 0      ? page_scan::retry
                   : lim.exceeded ? page_scan::too_large
                                  : page_scan::undecodable;
        r.refused_filter = lim.refused_filter;
    } else if (content.failed) {
        r.status = page_scan::no_memory;
        quill_buf_free(content);
    } else if (scan) {
        r.balance = scan_balance(content.view());
    }
    return r;
}

class update_writer {
  public:
    update_writer(const quill_doc& doc, const append_request& req, update_parts& out,
                  std::vector<std::string>& warnings, const reporter& err)
        : doc_(doc), file_(doc.file()), req_(req), out_(out), warnings_(warnings), err_(err) {}

    int run();

  private:
    const quill_obj* find(int64_t num) const { return quill_obj_find(doc_.objects, num); }
    // The value text of object num (its body), or v itself when v is no reference to one.
    std::string_view resolve(std::string_view v) const;
    int64_t offset_now() const { return base_ + int64_t(out_.update.size()); }
    int64_t begin_object(int64_t num, int64_t gen);
    void end_object() { out_.update += "\nendobj\n"; }
    // Writes object num as a stream of `data` with dictionary dict, its /Length set.
    void put_stream_object(int64_t num, int64_t gen, std::string_view dict, std::string_view data);
    // A new stream object of `data`; its number.
    int64_t put_stream(std::string_view data);
    int64_t put_object(std::string_view text);
    bool scan_ok(int32_t i, const page_scan& r) const;
    bool visit_pages();
    // Fills out for page i, whose page object is o, with what labelling it needs; memo is
    // the calling thread's own. Reads the document only.
    void prepare_label(int32_t i, const quill_obj& o, const content_balance& bal, label_prep& out,
                       thread_memo& memo) const;
    bool label_page(int32_t i, const quill_obj& o);
    std::string minimal_page(const quill_page& p, int64_t R) const;
    // The first of PN, PN1, PN2 ... that the /Font dictionary of resources res does not
    // use: the label font's name in the resources resources_for(res) makes.
    std::string label_font_name(std::string_view res) const;
    // "N 0 R" of a new object holding the resources dictionary text res (empty for none)
    // with the label font added under label_font_name(res); one object per distinct res.
    std::string resources_for(std::string_view res);
    bool length_right(const quill_obj& o) const;
    // Reads the document only.
    std::vector<kept_object> objects_to_keep() const;
    void keep_objects(const std::vector<kept_object>& keep);
    // Writes the cross-reference section and the trailer: true; false after one report
    // through err when an entry cannot be written in the section's format.
    bool put_xref_and_trailer();
    std::string trailer_id() const;
    // What the update cannot keep true, as warnings; reads the document only.
    std::vector<std::string> document_warnings() const;

    const quill_doc& doc_;
    std::string_view file_;
    const append_request& req_;
    update_parts& out_;
    std::vector<std::string>& warnings_;
    const reporter& err_;

    int64_t base_ = 0;     // output offset of the update's first byte
    int64_t next_num_ = 0; // the next new object number
    int64_t font_num_ = 0;
    bool trusted_ = false;
    bool tagged_ = false;
    std::string_view trailer_; // the newest trailer dictionary, or empty
    std::vector<xref_entry> entries_;
    std::map<std::string, int64_t, std::less<>> res_done_;        // resources text -> its object
    std::map<std::pair<const char*, size_t>, int64_t> res_spans_; // the same, by place
    std::map<std::string, int64_t> openings_;
    // The closing stream's object number for each page, given before the pages are scanned
    // (so that the scanning threads can write the object): for each labelled page whose page
    // object no earlier page names, the next number after the font's; -1 for the others.
    std::vector<int64_t> closing_num_;
    std::vector<page_scan> scans_;
    thread_memo memo_; // this thread's, for the pages it prepares itself
};

std::string_view update_writer::resolve(std::string_view v) const {
    int64_t num = 0;
    if (!pdf_read_ref(v, num)) return v;
    const quill_obj* o = find(num);
    return o ? first_value(obj_body(file_, *o)) : std::string_view();
}

int64_t update_writer::begin_object(int64_t num, int64_t gen) {
    const int64_t at = offset_now();
    entries_.push_back({num, at, gen, true});
    out_.update += std::to_string(num) + ' ' + std::to_string(gen) + " obj\n";
    return at;
}

int64_t update_writer::put_object(std::string_view text) {
    const int64_t num = next_num_++;
    begin_object(num, 0);
    out_.update += text;
    end_object();
    return num;
}

void update_writer::put_stream_object(int64_t num, int64_t gen, std::string_view dict,
                                      std::string_view data) {
    begin_object(num, gen);
    out_.update += dict_set(dict, "Length", std::to_string(data.size()));
    out_.update += "\nstream\n";
    out_.update += data;
    out_.update += "\nendstream";
    end_object();
}

int64_t update_writer::put_stream(std::string_view data) {
    const int64_t num = next_num_++;
    entries_.push_back({num, offset_now(), 0, true});
    out_.update += stream_object(num, data);
    return num;
}

// Reports the failure that scan r of page i records: false; true when it records none.
bool update_writer::scan_ok(int32_t i, const page_scan& r) const {
    switch (r.status) {
    case page_scan::ok:
    case page_scan::retry: // read again before it is checked
        return true;
    case page_scan::no_memory:
        err_(page_failure(fail_code::out_of_memory, i));
        return false;
    case page_scan::too_large:
        err_(page_too_large_failure(i));
        return false;
    case page_scan::undecodable: {
        failure f = page_failure(fail_code::page_undecodable, i);
        f.filter = std::string(r.refused_filter);
        err_(std::move(f));
        return false;
    }
    }
    return false;
}

// The checks the rebuilding writer makes on every page, in its order (a page object, a
// box with room, content that can be read within the limit for one page), with each
// labelled page labelled in turn. For a large document, worker threads read and scan the
// pages' content ahead while this thread labels each page as soon as its scan is done,
// and scans pages itself while the next one it needs is not ready.
bool update_writer::visit_pages() {
    const int32_t P = doc_.pages.count;
    scans_.assign(size_t(P), page_scan());
    std::vector<std::atomic<bool>> ready(static_cast<size_t>(P));
    std::atomic<int32_t> next{0};
    const auto labelled = [&](int32_t i) {
        return label_number(i, req_.first, req_.last, req_.start_number, req_.numbers).has_value();
    };
    // Pages without a page object keep an ok record, which the checks below never use.
    // Memory running out is the page's failure: no exception leaves a worker, and the page
    // is marked ready whatever happened, so that the labelling thread never waits for it.
    const auto scan_one = [&](int32_t i, quill_buf& content, uint64_t bound, thread_memo& memo) {
        const quill_obj* o = find(doc_.pages.items[i].obj_num);
        if (o) {
            page_scan& r = scans_[size_t(i)];
            try {
                r = scan_page(doc_, *o, labelled(i), content, bound);
                if (r.status == page_scan::ok && labelled(i))
                    prepare_label(i, *o, r.balance, r.label, memo);
            } catch (const std::bad_alloc&) {
                r = page_scan();
                r.status = page_scan::no_memory;
            }
        }
        ready[size_t(i)].store(true, std::memory_order_release);
        ready[size_t(i)].notify_one();
    };
    const unsigned cores = std::thread::hardware_concurrency();
    const unsigned threads =
        P < kUpdateScanMinPages || cores < 2 ? 1 : std::min(cores, kMaxUpdateScanThreads);
    // Each worker holds at most its share of kMaxAheadBytes of decoded content at once.
    const uint64_t bound = kMaxAheadBytes / threads;
    {
        std::vector<std::jthread> pool;
        // However this thread leaves (a refused page, no memory), the workers take no
        // further page and are joined before what they fill goes away.
        struct stop_workers {
            std::atomic<int32_t>& next;
            int32_t P;
            ~stop_workers() { next.store(P); }
        } stop{next, P};
        try {
            for (unsigned t = 1; t < threads; ++t)
                pool.emplace_back([&] {
                    quill_buf content;
                    thread_memo memo;
                    for (int32_t i; (i = next.fetch_add(1)) < P;)
                        scan_one(i, content, bound, memo);
                });
        } catch (const std::system_error&) {
            // Fewer threads; this one scans the rest.
        }
        quill_buf content;
        for (int32_t i = 0; i < P; ++i) {
            while (!ready[size_t(i)].load(std::memory_order_acquire)) {
                const int32_t j = next.fetch_add(1);
                if (j < P)
                    scan_one(j, content, 0, memo_);
                else
                    ready[size_t(i)].wait(false, std::memory_order_acquire);
            }
            const quill_page& p = doc_.pages.items[i];
            const quill_obj* o = find(p.obj_num);
            if (!o || !(std::abs(p.x1 - p.x0) > 0) || !(std::abs(p.y1 - p.y0) > 0)) {
                err_(page_failure(fail_code::page_damaged, i));
                return false;
            }
            page_scan& scan = scans_[size_t(i)];
            if (scan.status == page_scan::retry) {
                scan = scan_page(doc_, *o, labelled(i), content);
                if (scan.status == page_scan::ok && labelled(i))
                    prepare_label(i, *o, scan.balance, scan.label, memo_);
            }
            if (!scan_ok(i, scan)) return false;
            if (labelled(i) && !label_page(i, *o)) return false;
            // The page's objects are in the update: what was made for them goes, so that
            // what the scanning threads hold stays about as far ahead as they run.
            scan.label = label_prep();
        }
    }
    return true;
}

std::string update_writer::label_font_name(std::string_view res) const {
    const std::string_view fonts = resolve(dict_get(res, "Font"));
    std::string name = "PN";
    for (int k = 1; !dict_get(fonts, name).empty(); ++k)
        name = "PN" + std::to_string(k);
    return name;
}

std::string update_writer::resources_for(std::string_view res) {
    // Pages that share one dictionary find it by its place; equal dictionary texts are
    // equal resources too (their references name the same objects).
    const auto span_key = std::make_pair(res.data(), res.size());
    auto known = res_spans_.find(span_key);
    if (known == res_spans_.end()) {
        auto hit = res_done_.find(res);
        if (hit != res_done_.end()) known = res_spans_.emplace(span_key, hit->second).first;
    }
    if (known != res_spans_.end()) return std::to_string(known->second) + " 0 R";
    const std::string font_name = label_font_name(res);
    const std::string_view fonts = resolve(dict_get(res, "Font"));
    const std::string font_ref = std::to_string(font_num_) + " 0 R";
    const std::string font_dict = fonts.empty() || fonts[0] != '<'
                                      ? "<< /" + font_name + ' ' + font_ref + " >>"
                                      : dict_set(fonts, font_name, font_ref);
    const std::string dict = res.empty() || res[0] != '<' ? "<< /Font " + font_dict + " >>"
                                                          : dict_set(res, "Font", font_dict);
    const int64_t num = put_object(dict);
    res_done_.emplace(std::string(res), num);
    res_spans_.emplace(span_key, num);
    return std::to_string(num) + " 0 R";
}

// The operators that make the displayed page's coordinates (origin at its lower left,
// upright after the viewer turns the page by /Rotate) the current ones, from the page's
// default user space; empty when they are the same.
std::string displayed_space(const quill_page& p, int64_t R) {
    const double x0 = std::min(p.x0, p.x1), x1 = std::max(p.x0, p.x1);
    const double y0 = std::min(p.y0, p.y1), y1 = std::max(p.y0, p.y1);
    // A viewer turns the page clockwise by R (ISO 32000-1, 7.7.3.3); each matrix maps the
    // displayed page back onto the box.
    std::vector<double> m;
    switch (R) {
    case 90:
        m = {0, 1, -1, 0, x1, y0};
        break;
    case 180:
        m = {-1, 0, 0, -1, x1, y1};
        break;
    case 270:
        m = {0, -1, 1, 0, x0, y1};
        break;
    default:
        if (x0 == 0 && y0 == 0) return {};
        m = {1, 0, 0, 1, x0, y0};
        break;
    }
    std::string s = number_array(m);
    s = s.substr(1, s.size() - 2) + " cm\n";
    return s;
}

// A page dictionary for page p made from what the reader found: its parent, the box
// viewers show as its media box, its rotation R and its /UserUnit.
std::string update_writer::minimal_page(const quill_page& p, int64_t R) const {
    std::string d = "<< /Type /Page";
    const quill_obj* parent = p.parent_num > 0 ? find(p.parent_num) : nullptr;
    if (parent)
        d += " /Parent " + std::to_string(parent->num) + ' ' + std::to_string(parent->gen) + " R";
    d += " /MediaBox " + number_array({std::min(p.x0, p.x1), std::min(p.y0, p.y1),
                                       std::max(p.x0, p.x1), std::max(p.y0, p.y1)});
    if (R != 0) d += " /Rotate " + std::to_string(R);
    if (p.user_unit != 1) d += " /UserUnit " + pdf_number(p.user_unit);
    return d + " >>";
}

void update_writer::prepare_label(int32_t i, const quill_obj& o, const content_balance& bal,
                                  label_prep& out, thread_memo& memo) const {
    const quill_page& p = doc_.pages.items[i];
    const int64_t R = p.rotation();
    double W = std::abs(p.x1 - p.x0), H = std::abs(p.y1 - p.y0);
    if (R == 90 || R == 270) std::swap(W, H);
    const int64_t number =
        label_number(i, req_.first, req_.last, req_.start_number, req_.numbers).value_or(0);
    quill_buf label = expand_label(req_.format, number, doc_.pages.count);
    if (label.failed || !label.data) {
        out.status = label_prep::no_memory;
        return;
    }
    quill_buf ops = stamp_ops(label.view(), W, H, p.user_unit, req_.position, req_.font_size,
                              req_.r, req_.g, req_.b);
    if (ops.failed || !ops.data) {
        out.status = label_fits(W * p.user_unit, H * p.user_unit) ? label_prep::no_memory
                                                                  : label_prep::too_small;
        out.width = W * p.user_unit;
        out.height = H * p.user_unit;
        return;
    }
    // A page object an earlier page names already has its revision.
    const int64_t closing_num = closing_num_[size_t(i)];
    if (closing_num < 0) return;

    // A page dictionary that is not closed is read as far as it goes; its revision is then
    // made from what the reader knows of the page.
    const std::string_view page = first_value(obj_body(file_, o));
    std::vector<dict_entry> keys;
    const bool closed = !page.empty() && dict_entries(page, keys) != std::string_view::npos;

    // The page's content parts, by reference, as the page names them.
    // Only references to stream objects draw (ISO 32000-1, 7.7.3.3); a missing object or
    // null is no part.
    std::vector<std::string_view> named;
    std::string_view contents;
    for (const dict_entry& e : keys)
        if (e.key == "Contents" && contents.empty())
            contents = first_value(page.substr(e.value_at, e.end - e.value_at));
    const std::string_view target = resolve(contents);
    if (!target.empty() && target[0] == '[')
        array_items(target, named);
    else
        named.push_back(contents);
    for (std::string_view part : named) {
        int64_t num = 0;
        const quill_obj* s = pdf_read_ref(part, num) ? find(num) : nullptr;
        if (s && quill_obj_has_stream(*s)) (out.contents_tail += ' ') += part;
    }
    out.contents_tail += ' ' + std::to_string(closing_num) + " 0 R]";

    std::string_view text;
    int64_t end = 0;
    if (o.in_objstm) {
        text = std::string_view(o.data, size_t(o.data_len));
        end = o.data_len;
    } else {
        text = file_.substr(size_t(o.hdr_pos));
        end = (o.dict_end > 0     ? o.dict_end
               : o.endobj_pos > 0 ? o.endobj_pos
                                  : int64_t(file_.size())) -
              o.hdr_pos;
    }
    out.res = page_resources_span(file_, doc_.objects, text, end, -1, &memo.res);

    // The closing stream: back to the page's default state, then the label on the displayed
    // page, in the label font's name in the page's new resources.
    std::string draw(ops.view());
    // Pages that share resources come one after another: the name is found once for them.
    if (memo.font_name.empty() || memo.font_for.data() != out.res.data() ||
        memo.font_for.size() != out.res.size()) {
        memo.font_name = label_font_name(out.res);
        memo.font_for = out.res;
    }
    draw.replace(draw.find("/PN "), 4, "/" + memo.font_name + ' ');
    std::string closing = closing_ops(bal) + "q\n" + displayed_space(p, R);
    if (tagged_) {
        const char* sub = req_.position < 3 ? "Footer" : "Header";
        closing += std::string("/Artifact << /Type /Pagination /Subtype /") + sub + " >> BDC\n";
        closing += draw + "EMC\n";
    } else {
        closing += draw;
    }
    closing += "Q\n";
    out.closing = stream_object(closing_num, closing);

    // The revision: /Contents and /Resources set to stand-ins of the same kind of first
    // and last byte as the values they stand for, so that the spacing around them is that
    // of the values, which the labelling thread puts in their place.
    const std::string head = std::to_string(o.num) + ' ' + std::to_string(o.gen) + " obj\n";
    std::string revised = closed ? std::string(page) : minimal_page(p, R);
    revised = dict_set(revised, "Contents", "[]");
    revised = dict_set(revised, "Resources", "R");
    // The reader took the object for a page by its place in the tree; the revision says so.
    if (dict_get(revised, "Type").empty()) revised = dict_set(revised, "Type", "/Page");
    dict_entries(revised, keys);
    for (const dict_entry& e : keys) {
        if (e.key == "Contents" && out.contents_at == 0)
            out.contents_at = head.size() + pdf_skip_space(revised, e.value_at);
        else if (e.key == "Resources" && out.resources_at == 0)
            out.resources_at = head.size() + pdf_skip_space(revised, e.value_at);
    }
    out.revised = head + revised + "\nendobj\n";
}

bool update_writer::label_page(int32_t i, const quill_obj& page_obj) {
    const quill_obj* o = &page_obj;
    const content_balance& bal = scans_[size_t(i)].balance;
    const label_prep& prep = scans_[size_t(i)].label;
    if (prep.status != label_prep::ok) {
        failure f = page_failure(prep.status == label_prep::too_small ? fail_code::page_too_small
                                                                      : fail_code::out_of_memory,
                                 i);
        f.page_width = prep.width;
        f.page_height = prep.height;
        err_(std::move(f));
        return false;
    }
    // Entries of the page list that name one page object share its one revision.
    if (closing_num_[size_t(i)] < 0) {
        warnings_.push_back("page " + std::to_string(i + 1) +
                            " is the same page object as an earlier page and shows its label");
        return true;
    }
    const std::string res_ref = resources_for(prep.res);
    const std::string opening = opening_ops(bal);
    auto seen = openings_.find(opening);
    if (seen == openings_.end()) seen = openings_.emplace(opening, put_stream(opening)).first;
    entries_.push_back({closing_num_[size_t(i)], offset_now(), 0, true});
    out_.update += prep.closing;

    // The revision, its stand-ins replaced in the order they stand.
    const std::string_view revised = prep.revised;
    const std::string opening_ref = "[" + std::to_string(seen->second) + " 0 R";
    const auto put_value = [&](bool contents) {
        if (contents)
            (out_.update += opening_ref) += prep.contents_tail;
        else
            out_.update += res_ref;
    };
    const bool contents_first = prep.contents_at < prep.resources_at;
    const size_t first = std::min(prep.contents_at, prep.resources_at);
    const size_t second = std::max(prep.contents_at, prep.resources_at);
    const size_t first_len = contents_first ? 2 : 1, second_len = contents_first ? 1 : 2;
    entries_.push_back({o->num, offset_now(), o->gen, true});
    out_.update += revised.substr(0, first);
    put_value(contents_first);
    out_.update += revised.substr(first + first_len, second - first - first_len);
    put_value(!contents_first);
    out_.update += revised.substr(second + second_len);
    return true;
}

// True when file stream o's /Length (direct, or the integer object it names) is the length
// the reader measured.
bool update_writer::length_right(const quill_obj& o) const {
    int64_t direct = -1, reference = -1;
    parse_length(file_, o.dict_pos, o.dict_end, direct, reference);
    if (direct < 0 && reference > 0) {
        const quill_obj* r = find(reference);
        double x = -1;
        if (r && !quill_obj_has_stream(*r) && pdf_read_number(obj_body(file_, *r), x))
            direct = int64_t(x);
    }
    return direct == o.stream_len;
}

// The objects the update writes again because they would not read without recovery:
// streams whose /Length is not the length the reader measured, objects whose endobj runs
// into the next token, and with an untrusted chain (whose section then lists every object
// the reader kept) those inside object streams and those found before the header, which
// the output drops, so that each has an offset of its own; with an untrusted chain, every
// other object too, to be listed where it stands.
std::vector<kept_object> update_writer::objects_to_keep() const {
    std::vector<kept_object> keep;
    for (int32_t k = 0; k < doc_.objects.count; ++k) {
        const quill_obj& o = doc_.objects.items[k];
        if (o.num <= 0 || find(o.num) != &o) continue;
        const bool file_stream = !o.in_objstm && quill_obj_has_stream(o) && !o.stream_damaged &&
                                 o.dict_pos >= 0 && o.dict_end > o.dict_pos;
        const bool dropped = !trusted_ && o.hdr_pos < out_.keep_from;
        // An endobj run into the next token ("endobj3 0 obj") is no keyword to other readers.
        const int64_t after = o.endobj_pos + 6;
        const bool glued = !o.in_objstm && o.endobj_pos > 0 && after < doc_.len &&
                           !is_pdf_ws(static_cast<unsigned char>(file_[size_t(after)])) &&
                           !is_pdf_delim(static_cast<unsigned char>(file_[size_t(after)]));
        if (file_stream && (dropped || !length_right(o)))
            keep.push_back({k, kept_object::restream});
        else if (trusted_ && !glued)
            continue;
        else if (o.in_objstm || dropped || glued)
            keep.push_back({k, kept_object::rewrite});
        else
            keep.push_back({k, kept_object::list});
    }
    return keep;
}

// Writes or lists each of keep's objects that the update has not given a revision of its own.
void update_writer::keep_objects(const std::vector<kept_object>& keep) {
    std::vector<bool> replaced(size_t(next_num_), false);
    for (const xref_entry& e : entries_)
        replaced[size_t(e.num)] = true;
    for (const kept_object& kept : keep) {
        const quill_obj& o = doc_.objects.items[kept.k];
        if (replaced[size_t(o.num)]) continue;
        switch (kept.how) {
        case kept_object::restream:
            put_stream_object(o.num, o.gen,
                              file_.substr(size_t(o.dict_pos), size_t(o.dict_end - o.dict_pos)),
                              file_.substr(size_t(o.stream_pos), size_t(o.stream_len)));
            break;
        case kept_object::rewrite: {
            const std::string_view body = obj_body(file_, o);
            if (body.empty()) break;
            begin_object(o.num, o.gen);
            out_.update += body;
            end_object();
            break;
        }
        case kept_object::list:
            entries_.push_back({o.num, o.hdr_pos - out_.keep_from, o.gen, true});
            break;
        }
    }
}

// Sixteen bytes as 32 hexadecimal digits, from a 64-bit FNV-1a hash of t and a seed.
std::string hex_digest(std::string_view t, uint64_t seed) {
    std::string s;
    for (int half = 0; half < 2; ++half) {
        uint64_t h = 1469598103934665603ull ^ (seed + uint64_t(half));
        for (unsigned char c : t)
            h = (h ^ c) * 1099511628211ull;
        static constexpr char kHex[] = "0123456789ABCDEF";
        for (int k = 15; k >= 0; --k)
            s += kHex[(h >> (4 * k)) & 15];
    }
    return s;
}

// What an /ID element is made from, for the input or for the update: the size of t, its
// first and its last kIdSampleBytes bytes (an identifier, not a checksum).
constexpr size_t kIdSampleBytes = 65536;
std::string id_sample(std::string_view t) {
    std::string s = std::to_string(t.size());
    s += t.substr(0, kIdSampleBytes);
    if (t.size() > kIdSampleBytes) s += t.substr(t.size() - kIdSampleBytes);
    return s;
}

// The dictionary after the file's last whole-word "trailer" keyword (the newest classic
// trailer), or empty when there is none or it does not close.
std::string_view last_trailer_dict(std::string_view file) {
    int64_t last = -1;
    for (int64_t at = find_kw(file, 0, "trailer"); at >= 0; at = find_kw(file, at + 7, "trailer"))
        last = at;
    const int64_t open = last >= 0 ? find_bytes(file, last + 7, "<<") : -1;
    const int64_t close = open >= 0 ? dict_close_at(file, open) : -1;
    return close > open ? file.substr(size_t(open), size_t(close - open)) : std::string_view();
}

// The first element of a trailer's /ID array, or empty when it has no two-element /ID.
std::string_view first_id(std::string_view trailer) {
    std::vector<std::string_view> ids;
    if (array_items(first_value(dict_get(trailer, "ID")), ids) && ids.size() == 2) return ids[0];
    return {};
}

// The update's /ID: the input's first element kept (a new one when it has none), the
// second made from the update (ISO 32000-1, 14.4). When the cross-reference chain cannot
// be trusted (a wrong startxref, offsets counted from a header that junk precedes), the
// trailer it leads to may be missing, and the file's last classic trailer holds the /ID.
std::string update_writer::trailer_id() const {
    std::string_view kept = first_id(trailer_);
    if (kept.empty() && !trusted_) kept = first_id(last_trailer_dict(file_));
    const std::string first =
        kept.empty() ? "<" + hex_digest(id_sample(file_), 1) + ">" : std::string(kept);
    return "[" + first + " <" + hex_digest(id_sample(out_.update), 2) + ">]";
}

bool update_writer::put_xref_and_trailer() {
    std::string dict = "/Size ";
    const bool as_stream = !doc_.xref.sections.empty() && doc_.xref.sections[0].stream;
    // A generation past 65535 (which ISO 32000-1, 7.3.10, does not allow) or an offset past
    // the entry's digits or bytes cannot be stated.
    const int64_t max_offset =
        as_stream ? (int64_t(1) << (8 * kXrefOffsetBytes)) - 1 : int64_t(kMaxOutputBytes);
    for (const xref_entry& e : entries_) {
        if (e.gen < 0 || e.gen > 65535 || e.offset > max_offset) {
            err_(fail_code::build_failed, fail_path::none,
                 "object %ld cannot be listed in the update's cross-reference section "
                 "(generation %ld, offset %ld)",
                 long(e.num), long(e.gen), long(e.offset));
            return false;
        }
    }
    const int64_t xref_num = as_stream ? next_num_++ : -1;
    dict += std::to_string(next_num_);
    const int64_t root = doc_.catalog_num > 0 ? doc_.catalog_num : doc_.root_num;
    const quill_obj* ro = find(root);
    dict += " /Root " + std::to_string(root) + ' ' + std::to_string(ro ? ro->gen : 0) + " R";
    if (doc_.info_num > 0) {
        const quill_obj* io = find(doc_.info_num);
        dict += " /Info " + std::to_string(doc_.info_num) + ' ' + std::to_string(io ? io->gen : 0) +
                " R";
    }
    dict += " /ID " + trailer_id();
    if (trusted_) dict += " /Prev " + std::to_string(doc_.xref.sections[0].pos);

    const int64_t xref_at = as_stream ? begin_object(xref_num, 0) : offset_now();
    if (!trusted_) {
        // Every number below /Size gets an entry: the ones without an object are free.
        std::vector<bool> used(size_t(next_num_), false);
        for (const xref_entry& e : entries_)
            used[size_t(e.num)] = true;
        for (int64_t n = 0; n < next_num_; ++n)
            if (!used[size_t(n)]) entries_.push_back({n, 0, n == 0 ? 65535 : 0, false});
    }
    std::sort(entries_.begin(), entries_.end(),
              [](const xref_entry& a, const xref_entry& b) { return a.num < b.num; });
    // Subsections of consecutive numbers.
    std::vector<std::pair<size_t, size_t>> runs;
    for (size_t k = 0; k < entries_.size(); ++k) {
        if (runs.empty() || entries_[k].num != entries_[k - 1].num + 1)
            runs.push_back({k, k + 1});
        else
            runs.back().second = k + 1;
    }
    if (as_stream) {
        std::string data, index;
        for (const auto& [lo, hi] : runs) {
            index += (index.empty() ? "" : " ") + std::to_string(entries_[lo].num) + ' ' +
                     std::to_string(hi - lo);
            for (size_t k = lo; k < hi; ++k) {
                const xref_entry& e = entries_[k];
                data += char(e.in_use ? 1 : 0);
                const uint64_t off = e.in_use ? uint64_t(e.offset) : 0;
                for (int b = kXrefOffsetBytes - 1; b >= 0; --b)
                    data += char((off >> (8 * b)) & 0xFF);
                const uint64_t gen = uint64_t(e.gen);
                for (int b = kXrefGenBytes - 1; b >= 0; --b)
                    data += char((gen >> (8 * b)) & 0xFF);
            }
        }
        out_.update += "<< /Type /XRef " + dict + " /W [1 " + std::to_string(kXrefOffsetBytes) +
                       ' ' + std::to_string(kXrefGenBytes) + "] /Index [" + index + "] /Length " +
                       std::to_string(data.size()) + " >>\nstream\n";
        out_.update += data;
        out_.update += "\nendstream";
        end_object();
    } else {
        out_.update += "xref\n";
        for (const auto& [lo, hi] : runs) {
            out_.update += std::to_string(entries_[lo].num) + ' ' + std::to_string(hi - lo) + '\n';
            for (size_t k = lo; k < hi; ++k) {
                const xref_entry& e = entries_[k];
                std::array<char, kXrefEntryBytes> line;
                xref_entry_text(line, e.in_use ? e.offset : 0, e.gen, e.in_use);
                out_.update.append(line.data(), line.size());
            }
        }
        out_.update += "trailer\n<< " + dict + " >>\n";
    }
    out_.update += "startxref\n" + std::to_string(xref_at) + "\n%%EOF\n";
    return true;
}

// Warnings for what the update cannot keep true: signatures cover the document before the
// labels, and a PDF/A claim does not allow the font, which is not embedded.
std::vector<std::string> update_writer::document_warnings() const {
    std::vector<std::string> notes;
    // A signature dictionary holds /ByteRange (ISO 32000-1, 12.8.1); stream data is no
    // place for one.
    bool signed_doc = false;
    for (int32_t k = 0; k < doc_.objects.count && !signed_doc; ++k) {
        const quill_obj& o = doc_.objects.items[k];
        if (!quill_obj_has_stream(o))
            signed_doc = find_bytes(obj_body(file_, o), 0, "/ByteRange") >= 0;
    }
    if (signed_doc)
        notes.emplace_back("the document is signed; its signatures stay valid for the "
                           "signed revision, and the page numbers are a change after signing");
    // A PDF/A file names its part in the catalog's XMP metadata (ISO 19005-1, 6.7.11).
    const quill_obj* cat = find(doc_.catalog_num > 0 ? doc_.catalog_num : doc_.root_num);
    int64_t meta = 0;
    const quill_obj* m =
        cat && pdf_read_ref(dict_get(first_value(obj_body(file_, *cat)), "Metadata"), meta)
            ? find(meta)
            : nullptr;
    if (!m || !quill_obj_has_stream(*m)) return notes;
    quill_buf scratch;
    int64_t len = 0;
    const char* xmp = decoded_stream(*m, file_, scratch, &len, &doc_.objects);
    if (xmp && len > 0 && find_bytes(std::string_view(xmp, size_t(len)), 0, "pdfaid:part") >= 0)
        notes.emplace_back("the document claims PDF/A conformance, which no longer holds: "
                           "the label font (Helvetica) is not embedded");
    return notes;
}

int update_writer::run() {
    const int64_t P = doc_.pages.count;
    if (P <= 0) {
        err_(fail_code::no_pages, fail_path::input, "document has no pages");
        return 0;
    }
    out_.keep_from = header_offset(file_);
    const std::string_view kept = file_.substr(size_t(out_.keep_from));
    out_.sep = !kept.empty() && (kept.back() == '\n' || kept.back() == '\r') ? "" : "\n";
    base_ = int64_t(kept.size() + out_.sep.size());
    trusted_ =
        doc_.xref_decided && doc_.xref.whole && !doc_.xref.sections.empty() && out_.keep_from == 0;
    if (!doc_.xref.sections.empty()) {
        const xref_section& s = doc_.xref.sections[0];
        const int64_t open =
            s.pos >= 0
                ? find_bytes(file_,
                             s.stream ? s.pos
                                      : std::max<int64_t>(find_kw(file_, s.pos, "trailer"), 0),
                             "<<")
                : -1;
        const int64_t close = open >= 0 ? dict_close_at(file_, open) : -1;
        if (close > open) trailer_ = file_.substr(size_t(open), size_t(close - open));
    }
    int64_t size = 0;
    double stated = 0;
    if (pdf_read_number(dict_get(trailer_, "Size"), stated) && stated > 0 &&
        stated <= double(kMaxObjNum) + 1)
        size = int64_t(stated);
    next_num_ = std::max(doc_.max_obj_num + 1, size);

    const quill_obj* cat = find(doc_.catalog_num > 0 ? doc_.catalog_num : doc_.root_num);
    if (cat) {
        const std::string_view mark =
            resolve(first_value(dict_get(first_value(obj_body(file_, *cat)), "MarkInfo")));
        tagged_ = first_value(dict_get(mark, "Marked")) == "true";
    }

    font_num_ = next_num_++;
    closing_num_.assign(size_t(P), -1);
    std::unordered_set<int64_t> page_objects;
    for (int32_t i = 0; i < P; ++i)
        if (label_number(i, req_.first, req_.last, req_.start_number, req_.numbers) &&
            page_objects.insert(doc_.pages.items[i].obj_num).second)
            closing_num_[size_t(i)] = next_num_++;
    // Room for what each labelled page adds (a closing stream, a revision, their entries),
    // so that the update does not move as it grows.
    const int64_t labelled = next_num_ - font_num_ - 1;
    out_.update.reserve(size_t(labelled) * kUpdateBytesPerPage + kUpdateBytesPerPage);
    entries_.reserve(size_t(labelled) * 2 + 16);
    begin_object(font_num_, 0);
    out_.update += "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding "
                   "/WinAnsiEncoding >>";
    end_object();
    // What does not depend on the pages' labels is found on a thread of its own meanwhile.
    std::vector<kept_object> keep;
    std::vector<std::string> notes;
    std::exception_ptr side_fault;
    const auto side_work = [&] {
        try {
            keep = objects_to_keep();
            notes = document_warnings();
        } catch (...) {
            side_fault = std::current_exception();
        }
    };
    bool visited = false;
    {
        std::jthread side;
        try {
            side = std::jthread(side_work);
        } catch (const std::system_error&) {
            side_work();
        }
        visited = visit_pages();
    }
    if (side_fault) std::rethrow_exception(side_fault);
    if (!visited) return 0;
    keep_objects(keep);
    if (!put_xref_and_trailer()) return 0;
    warnings_.insert(warnings_.end(), notes.begin(), notes.end());
    return 1;
}

} // namespace

int build_update(const quill_doc& doc, const append_request& given, update_parts& out,
                 std::vector<std::string>& warnings, const reporter& err) {
    append_request req = given;
    if (req.position < 0 || req.position > 5) {
        err(fail_code::bad_position, fail_path::none, "position must be 0..5 (got %d)",
            req.position);
        return 0;
    }
    if (req.r < 0 || req.r > 255 || req.g < 0 || req.g > 255 || req.b < 0 || req.b > 255) {
        err(fail_code::bad_colour, fail_path::none, "colour components must be 0..255");
        return 0;
    }
    if (!(req.font_size > 0))
        req.font_size = 12;
    else if (req.font_size > 300)
        req.font_size = 300;
    const int64_t P = doc.pages.count;
    if (!req.numbers.empty()) req.first = 0, req.last = P - 1;
    if (req.first < 0) req.first = 0;
    if (req.last > P - 1) req.last = P - 1;
    if (P > 0 && req.last < req.first) {
        err(fail_code::empty_range, fail_path::none,
            "empty page range (start %ld > end %ld of %ld)", long(req.first + 1),
            long(req.last + 1), long(P));
        return 0;
    }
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
                    const append_request& req, std::vector<std::string>& warnings,
                    const reporter& err) {
    const int64_t keep_from = header_offset(doc.file());
    const std::string_view kept = doc.file().substr(size_t(keep_from));
    // Where a failure takes back what was handed on, the kept bytes go out on a thread of
    // their own while the update is made.
    bool copied = false, copy_out_of_memory = false;
    update_parts parts;
    int built = 0;
    {
        std::jthread copier;
        if (out.takes_back_unfinished()) {
            try {
                copier = std::jthread([&] {
                    try {
                        out.copy_range(input, keep_from, kept);
                    } catch (const std::bad_alloc&) {
                        copy_out_of_memory = true;
                    }
                });
                copied = true;
            } catch (const std::system_error&) {
                // No thread: the bytes go out after the update is made.
            }
        }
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
