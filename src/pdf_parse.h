// pdf_parse.h - internal interface of the tolerant PDF reader: document model, the load
// pipeline and the page accessors used by the writer (syntax, buffer and limits included).
#pragma once

#include "base/status.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/buf.h"
#include "base/limits.h"
#include "crypt/security.h"
#include "syntax/syntax.h"

// ---------------------------------------------------------------------------------------
// Document model and containers.

// Whether a record is an object-stream container, once a stage has looked; guessed: its
// dictionary has the keys of one (/N, /First) but does not name /ObjStm, until the
// expansion has read its header table.
enum class container_state : int8_t { unknown, no, yes, guessed };

struct quill_obj {
    int64_t num = 0;
    int64_t gen = 0;
    int64_t hdr_pos = -1;
    int64_t dict_pos = -1;
    int64_t dict_end = -1;
    int64_t stream_pos = -1;
    int64_t stream_end = -1; // the data's end as the reader reads it (decrypted: the clear's)
    int64_t endobj_pos = -1;
    int64_t obj_end = -1;
    int64_t stream_len = -1; // the data's length as the file stores it
    int32_t has_stream = 0;
    int32_t stream_damaged = 0;
    int32_t in_objstm = 0;
    // What a stream's dictionary names, settled together by the first stage that asks
    // (settle_stream_names), so that the dictionary is searched once: /ObjStm (an object
    // stream container), and /Type /XRef with /Encrypt (an encrypted cross-reference
    // stream; valid once container is known).
    container_state container = container_state::unknown;
    bool encrypted_xref = false;
    const char* data = nullptr; // object text inside a decoded object stream (arena)
    int64_t data_len = 0;
    int64_t container_pos = -1; // in_objstm: hdr_pos of the object stream holding it
    // Read where the cross-reference chain places it, after the scan had passed its header
    // over (read_chain_records): no rule that removes records inside stream data drops it.
    bool from_chain = false;
};

// Index entry of an object table: the first record (in table order) with a number.
struct objkey {
    int64_t num;
    int32_t idx;
};

// The object table. Lookups by number use `index` (sorted by number) once it has been
// built for the current contents; any change to the table drops the index.
struct objvec {
    quill_obj* items = nullptr;
    int32_t count = 0;
    int32_t cap = 0;
    objkey* index = nullptr;
    int32_t index_count = 0;

    objvec() = default;
    objvec(const objvec&) = delete;
    objvec& operator=(const objvec&) = delete;
    objvec(objvec&& o) noexcept;
    objvec& operator=(objvec&& o) noexcept;
    ~objvec();
};

// One page of the flattened tree. rotate is what the tree passes down (0..359), own_rotate
// the page's own /Rotate (0..359, -1 when it has none); the box is the part viewers show
// (the crop box clipped to the media box, US Letter when the tree gives no media box);
// user_unit is the size of one unit of that box in points (/UserUnit, 1 by default).
// The load also settles, once, what the writer takes from the page: its resources (the
// dictionary found on the page or inherited, as a span of the document's bytes: the file
// or a decoded object stream; empty for none) and what its /Contents says (contents: the
// value's text from its first byte to the end of the page's dictionary text).
enum class page_contents : int8_t {
    unreadable, // no page record, or one without dictionary text: no content can be had
    absent,     // no /Contents entry: nothing is drawn
    given,      // a /Contents entry, whose value starts `contents`
};

struct quill_page {
    int64_t obj_num = 0;
    int64_t parent_num = -1;
    int64_t rotate = 0;
    int64_t own_rotate = -1;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    double user_unit = 1;
    std::string_view resources{};
    page_contents contents_kind = page_contents::unreadable;
    std::string_view contents{};

    // The rotation viewers apply, in 0..359: the page's own /Rotate when it has one, else
    // the inherited one.
    int64_t rotation() const {
        if (own_rotate >= 0) return own_rotate % 360;
        const int64_t r = rotate % 360;
        return r < 0 ? r + 360 : r;
    }
    // The page's width and height as viewers display it, in units of its box (user_unit
    // points each): the box's sides, swapped when rotation() turns the page a quarter or
    // three quarters of a turn.
    void displayed_size(double& width, double& height) const {
        width = x1 > x0 ? x1 - x0 : x0 - x1;
        height = y1 > y0 ? y1 - y0 : y0 - y1;
        const int64_t r = rotation();
        if (r == 90 || r == 270) std::swap(width, height);
    }
};

struct pagevec {
    quill_page* items = nullptr;
    int32_t count = 0;
    int32_t cap = 0;

    pagevec() = default;
    pagevec(const pagevec&) = delete;
    pagevec& operator=(const pagevec&) = delete;
    ~pagevec();
};

struct arena {
    void** blocks = nullptr;
    int32_t count = 0;
    int32_t cap = 0;

    arena() = default;
    arena(const arena&) = delete;
    arena& operator=(const arena&) = delete;
    ~arena();
};

// One section of the cross-reference chain, as the trailer walk met it.
struct xref_section {
    int64_t pos = -1;    // the "xref" keyword, or the header of a cross-reference stream
    int64_t hybrid = -1; // a classic section's /XRefStm offset, or -1
    bool stream = false; // true for a cross-reference stream
    // Its trailer dictionary, from "<<" to ">>": a classic section's first one after its
    // keyword, a cross-reference stream's own; empty when it does not close.
    std::string_view trailer;
};

// The chain from the last "startxref", newest section first; `whole` when every section
// was read and the last one names no /Prev.
struct xref_chain {
    std::vector<xref_section> sections;
    bool whole = false;
    // The dictionary after the file's last whole-word "trailer" keyword, wherever the chain
    // leads; empty when there is none or it does not close.
    std::string_view last_classic_trailer;

    // The newest section's trailer dictionary; empty when the chain has no section.
    std::string_view newest_trailer() const {
        return sections.empty() ? std::string_view() : sections[0].trailer;
    }
};

// What a load that was asked to decrypt made of an encrypted document (ISO 32000-1, 7.6): the
// encryption dictionary's values, what the password opened, and the file as stored. The
// document's own bytes then hold every string and stream decrypted, each where the file has
// it: a stream's data from its start (the record's stream_end moved to the end of the clear
// bytes), a string rewritten in the clear within the bytes it took, space after it.
struct doc_encryption {
    encrypt_values values;
    security sec;
    std::string entry;     // the trailer's /Encrypt value as written ("5 0 R", or a dictionary)
    int64_t dict_num = -1; // the object holding the encryption dictionary; -1 when direct
    std::string stored;    // the input's bytes as they are stored, encrypted
};

// What a load is asked to do with an encrypted document: refuse it (the C functions and the
// rebuild), or decrypt it with `password` (UTF-8; empty: the empty user password).
struct load_request {
    bool decrypt = false;
    std::string_view password;
};

struct quill_doc {
    char* data = nullptr; // the whole input file (malloc), not NUL-terminated
    int64_t len = 0;
    int64_t root_num = -1;
    int32_t encrypted = 0;
    objvec objects;
    struct arena arena; // blocks of decoded object streams
    pagevec pages;
    int64_t catalog_num = -1;
    int64_t pages_root = -1; // the page tree's root node (the catalog's /Pages), once it is read
    int64_t max_obj_num = 0;
    int64_t info_num = -1;     // the trailer's /Info object (newest section naming one), or -1
    xref_chain xref;           // filled by the trailer walk
    bool xref_decided = false; // selection followed the cross-reference chain, all of it
    // Entries of the chain that selection set aside (their numbers chosen as without it).
    int64_t xref_set_aside = 0;
    std::vector<int64_t> xref_freed; // then: the numbers it frees, ascending
    // Set when the load decrypted the document (load_request::decrypt).
    std::unique_ptr<doc_encryption> encryption;

    quill_doc() = default;
    quill_doc(const quill_doc&) = delete;
    quill_doc& operator=(const quill_doc&) = delete;
    ~quill_doc();

    std::string_view file() const {
        return data ? std::string_view(data, size_t(len)) : std::string_view();
    }
    // The input's bytes as stored: file() unless the load decrypted them.
    std::string_view stored_file() const {
        return encryption ? std::string_view(encryption->stored) : file();
    }
};

// The reporter through which the load hands on its one failure (code, the input as its
// path, message).
using quill_err_fn = reporter;

// The first record, in table order, numbered num; null when none. Uses the index when
// built, else scans the table.
const quill_obj* quill_obj_find(const objvec& v, int64_t num);
// Table index of that record, or -1.
int32_t objvec_find_index(const objvec& v, int64_t num);
// Builds the lookup index for the table as it stands; without memory, lookups scan.
void objvec_index(objvec& v);
int quill_obj_has_stream(const quill_obj& o);

// The first record of the table with a given number, without scanning the table: through
// the table's own index when the load built one, else through a map built here once.
class obj_lookup {
  public:
    explicit obj_lookup(const objvec& v) : v_(v) {
        if (v.index != nullptr || v.count <= 0) return;
        own_.reserve(size_t(v.count));
        for (int32_t i = 0; i < v.count; ++i)
            own_.emplace(v.items[i].num, &v.items[i]);
        use_own_ = true;
    }
    const quill_obj* find(int64_t num) const {
        if (!use_own_) return quill_obj_find(v_, num);
        auto it = own_.find(num);
        return it == own_.end() ? nullptr : it->second;
    }
    // The table looked up.
    const objvec* table() const { return &v_; }

  private:
    const objvec& v_;
    std::unordered_map<int64_t, const quill_obj*> own_;
    bool use_own_ = false;
};

// Append a copy of the record; 0 on success, -1 (table unchanged) when it cannot grow.
int objvec_push(objvec& v, const quill_obj& o);
// Makes room for at least cap records, so that pushes up to there do not move the table;
// 0 on success, -1 (table unchanged) when there is no memory for it.
int objvec_reserve(objvec& v, int32_t cap);
int pagevec_push(pagevec& v, const quill_page& p);
// Removes record i by moving the last record into its slot.
void objvec_remove(objvec& v, int32_t i);
// Keeps the records i whose keep[i] is set (keep has v.count flags), in their order, and
// drops the index; cannot fail.
void objvec_keep(objvec& v, const unsigned char* keep);
void objvec_free(objvec& v);
void pagevec_free(pagevec& v);
void arena_free(arena& a);
// A new uninitialised block owned by the arena, or null (arena unchanged).
void* arena_alloc(arena& a, size_t size);
// Hands the malloc'd block to the arena, which frees it with the rest: 0; -1 when the
// arena cannot grow (the block stays the caller's).
int arena_adopt(arena& a, void* block);
// Releases everything the document owns and resets it to the empty document
// (root_num and catalog_num -1). Harmless on an empty or already freed document.
void quill_doc_free(quill_doc& d);

// The object text of a record: the byte range that name lookups search. Empty when the
// record has none (a file object whose body is not a dictionary).
std::string_view obj_text(std::string_view file, const quill_obj& o);
// The body of an object, from its first byte that is neither white space nor a comment
// to its end: for a member of an object stream its text, for a file object the bytes
// between its "N G obj" header and its endobj (stream data included). Empty when it has
// none.
std::string_view obj_body(std::string_view file, const quill_obj& o);
// The value that v stands for: when v is a reference "N G R", the first value of the body of
// doc's object N (empty when doc has none), else v itself.
std::string_view resolve_value(const quill_doc& doc, std::string_view v);

// ---------------------------------------------------------------------------------------
// Loading. Stages run in this order inside quill_doc_load.

// Loads path into doc. 0 on success (object table built, page list non-empty); -1 after
// exactly one call of err, with doc already released.
// An encrypted document is refused unless req asks to decrypt it.
int quill_doc_load(const char* path, quill_doc& doc, quill_err_fn err,
                   const load_request& req = {});
// The same over what the open descriptor fd (standard input, say) gives, to its end for
// anything but a regular file; fd stays open, and a pipe without a writer is not waited
// for. name is the text the messages quote.
int quill_doc_load_fd(int fd, const char* name, quill_doc& doc, quill_err_fn err,
                      const load_request& req = {});
// The same pipeline over bytes already in memory (copied into the document); name is
// the text the messages quote.
int quill_doc_load_mem(const char* name, std::string_view bytes, quill_doc& doc, quill_err_fn err,
                       const load_request& req = {});

void trailer_walk(quill_doc& d);
void scan_objects(quill_doc& d);
// Measures every stream record and settles what its dictionary names (see scan.cpp).
void measure_streams(quill_doc& d);
void filter_objects(quill_doc& d);
// Adds a record (from_chain) for each position of `at` where an object header "N G obj"
// (N >= 1, PDF white space before it passed over) begins and no direct record does: a
// dictionary followed by "stream" is a stream, measured as measure_streams measures one
// (one that no "endstream" ends is not added); any other object ends at the first endobj
// after its body, or before the structure keyword after it when none follows. Then the
// direct records stand in file order; a stream of the table whose data runs over a new
// header is measured again on the text before it (and removed when no "endstream" ends it
// there); the records of headers inside a new stream's data are removed. The other records
// keep the extents the scan gave them. Records that cannot be appended are lost.
void read_records_at(quill_doc& d, std::vector<int64_t> at);
// After the filter, when the trailer walk read the chain whole: the records, as
// read_records_at reads them, of its cross-reference streams and of every object that an
// in-use entry places at a header of the entry's number and generation, where the table
// holds none (the scan took the header for part of a string, or the filter for part of
// stream data that ran too far). An entry that points at no such header adds nothing.
void read_chain_records(quill_doc& d);
// After the object streams are expanded: measures again every stream whose indirect
// /Length names an object that lives in an object stream, and drops the records that a
// longer stream now covers.
void remeasure_member_lengths(quill_doc& d);
int sx_rng_cmp(const void* a, const void* b);
void expand_objstms(quill_doc& d);
// Settles o.container and o.encrypted_xref when container is still unknown: a file stream
// record is a container when the text from its dictionary's "<<" to its "stream" keyword
// (to the end of the file when it has none) names /ObjStm, guessed to be one when it names
// /N and /First instead (expand_objstms decides), and an encrypted
// cross-reference stream when its object text (obj_text) names /Encrypt and has a /Type
// whose value is /XRef. Any other record is neither.
void settle_stream_names(std::string_view file, quill_obj& o);
void select_objects(quill_doc& d);
// Decryption, for a load asked to decrypt (decrypt.cpp). Before the object streams are
// expanded, for a document whose trailer walk found /Encrypt or whose last classic trailer
// names one: reads the encryption dictionary and the first /ID element, authenticates
// req.password, and decrypts the strings of every record and the streams whose length is
// known. 0 with d.encryption set (unset for a document that names no /Encrypt), or -1 after
// one report through err (name quoted), d to be freed.
int decrypt_records(quill_doc& d, const load_request& req, const char* name, quill_err_fn err);
// What of an object stays as it is stored in an encrypted document (ISO 32000-1, 7.6.1 and
// 7.6.5), for object num whose value text is dict (a stream's when `stream`): nothing; its
// stream data (a metadata stream under /EncryptMetadata false); or all of it (a
// cross-reference stream, the encryption dictionary).
enum class kept_clear { nothing, stream, record };
kept_clear clear_part(const doc_encryption& e, int64_t num, std::string_view dict, bool stream);
// Where in dict the one string stands that is not encrypted though its object is: a
// signature dictionary's /Contents (ISO 32000-2, 7.6.2); npos when there is none.
size_t clear_string_at(std::string_view dict);
// After the expansion: decrypts the streams decrypt_records left (those whose /Length lives in
// an object stream). 0 (at once for a document the load did not decrypt), or -1 after one
// report.
int decrypt_remaining_streams(quill_doc& d, const load_request& req, const char* name,
                              quill_err_fn err);
// Before selection: any trailer dictionary (after the keyword "trailer", outside every
// object) or cross-reference stream dictionary (one that runs over no other object's
// header) of the file naming /Encrypt marks it.
void mark_encrypted(quill_doc& d);
// After selection: when the trailer's /Info names no record (its "endobj" is missing) and
// the cross-reference chain did not free it, a record for it is made from the last header
// of that number outside every object whose dictionary closes, if the file holds one.
void recover_info(quill_doc& d);

// What the cross-reference chain makes of object number k, for k in 0..m: choice[k] is
// the table index of the record it names, kXrefFree for a number it frees, kXrefUnnamed
// for a number no section names. An entry that decides a number but does not lead to a
// record of that number and generation (a type 1 offset at its header, a type 2 entry to
// a member of the object stream the chain names) is set aside: its number is unnamed,
// whatever older sections say, and counted in *set_aside when given. Returns false
// (choice then unspecified) when the chain is not read whole.
inline constexpr int32_t kXrefUnnamed = -1;
inline constexpr int32_t kXrefFree = -2;
bool xref_choose(const quill_doc& d, int64_t m, int32_t* choice, int64_t* set_aside = nullptr);
// Last stage: catalog, page tree, page list. 0, or -1 after one report (doc not freed here).
int load_page_tree(quill_doc& d, quill_err_fn err);

// ---------------------------------------------------------------------------------------
// Page tree.

// Page-tree keys are read at the top level of an object's dictionary only: a key inside a
// nested value (an annotation in /Annots, a resource dictionary) is not the object's.

// 1 for /Type /Page, 2 for /Type /Pages, 0 for anything else (no /Type included).
int obj_type(std::string_view file, const quill_obj& o);
// The object's own /Rotate reduced to 0..359, or -1 when it has none (a value given by
// reference counts as none here: there is no object table to follow it).
int64_t obj_rotate_own(std::string_view file, const quill_obj& o);
void quill_pageinfo_own_rot(std::string_view file, const quill_obj& o, int64_t* rot);
// The box viewers show for object o, its /MediaBox and /CropBox each inherited on its
// own through /Parent (as far up as the chain goes) and followed through references: 1
// with the box stored when either box was found anywhere, 0 (nothing stored) otherwise.
int obj_box_deep(std::string_view file, const objvec& objs, const quill_obj& o, double* x0,
                 double* y0, double* x1, double* y1);
// Flattens the page tree under object `node` into `pages`, each page with its resources as
// page_resources_of finds them (through `resources`). Returns pages.count (1 when node is
// itself a page), 0 when node has no usable /Kids, -1 for a broken tree, -2 for an
// inline dictionary in /Kids.
struct res_memo;
int64_t resolve_pages(std::string_view file, const objvec& objs, int64_t node, int64_t max_num,
                      pagevec& pages, unsigned char* visited, int64_t rotate, res_memo& resources);

// ---------------------------------------------------------------------------------------
// Streams and page content.

// The stream data of a record: appended to scratch, decoded through its whole /Filter
// chain (each stage at most `limit` bytes), when the dictionary names a filter; else the
// raw file bytes, not copied. Null (len unwritten) when there is no data, a filter cannot
// be decoded here, or decoding fails. A /Filter or /DecodeParms given by reference is
// followed through objs when given; Flate data cut short is taken as `cut` says.
struct cut_short_policy;
const char* decoded_stream(const quill_obj& o, std::string_view file, quill_buf& scratch,
                           int64_t* len, const objvec* objs = nullptr, uint64_t limit = kMaxInflate,
                           cut_short_policy* cut = nullptr);

// The bound of one page-content read. By default the parts of a /Contents array may join
// to at most kMaxPageContent bytes. A strict read (for a caller that reads the page again
// without a bound when it fails) holds the whole content, single streams included, to
// `bytes`, decodes within it, and fails on a part that gives no bytes instead of passing
// over it. `exceeded` tells whether the read failed for the bound (in a strict read, a
// stream whose decoding stops at the bound fails the read as damage does).
struct content_limit {
    uint64_t bytes = kMaxPageContent;
    bool strict = false;
    bool exceeded = false;
    // After a failed read: the filter (as undecodable_filter names it) of a part that could
    // not be decoded for want of that filter, when one could not; else empty. A view into
    // the document.
    std::string_view refused_filter;
    // After a read: a part's Flate data ended before its last block, and the content holds
    // what it gave (viewers draw such content as far as it goes).
    bool cut_short = false;
};

// What page object `page` says of its content, as quill_page records it: the kind, with
// the /Contents value text (to the end of the page's dictionary text) in `value`.
page_contents page_contents_of(std::string_view file, const quill_obj& page,
                               std::string_view& value);
// The page's content bytes, as quill_get_page_content reads them for its page object, from
// what the page record holds.
int quill_page_content(std::string_view file, const objvec& objs, const quill_page& page,
                       quill_buf& out, content_limit* limit = nullptr);
// The page's content bytes, decoded and joined, appended to out. 1 on success, 0 when
// no content can be had (out is then empty), with limit->exceeded set when that is
// because of the bound (kMaxPageContent when limit is null).
int quill_get_page_content(std::string_view file, const objvec& objs, const quill_obj& page,
                           quill_buf& out, content_limit* limit = nullptr);

// ---------------------------------------------------------------------------------------
// Page resources and references.

// Resource dictionary text of the object whose text is [0, end) of `text` (the file bytes
// for a file object, best from its header on, since the search starts after the last
// "endobj" before end; its own data for an object-stream member, which is read whole: a
// text outside `file` is taken as one), found under its first /Resources in place or by
// reference; failed buffer when there is none.
quill_buf page_resources_dict(std::string_view file, const objvec& objs, std::string_view text,
                              int64_t end);
// What the ancestors of pages supply to inherited resource lookups, kept across the pages
// of one document so that the pages of one node find it once: spans of the document's
// bytes (empty for none). Owned by the caller; valid only while the document is unchanged.
struct res_memo {
    struct key_hash {
        size_t operator()(const std::pair<const quill_obj*, int>& k) const {
            return std::hash<const void*>()(k.first) ^ size_t(k.second);
        }
    };
    std::unordered_map<std::pair<const quill_obj*, int>, std::string_view, key_hash> found;
};

// A dictionary text that a caller has read already, with its top-level entries as
// dict_entries reads them (views into text); entries null when none were read.
struct read_dictionary {
    std::string_view text;
    const std::vector<dict_entry>* entries = nullptr;
};

// The resource dictionary that quill_page_resources_dict_deep finds, as a span of the
// document's own bytes (the file, or a member of a decoded object stream), not a copy: two
// pages that share one dictionary get the same span. Empty when there is none. The climb
// follows the top-level /Parent entries, at most `depth` steps, or as far as the chain goes
// when depth is negative (a cycle ends the climb). With a memo, the result for each
// ancestor is kept in it and reused. `first`, when given, is the first object's
// dictionary as the caller read it: its entries serve when it is the dictionary the lookup
// reads (the same result either way).
std::string_view page_resources_span(std::string_view file, const objvec& objs,
                                     std::string_view text, int64_t end, int depth,
                                     res_memo* memo = nullptr,
                                     const read_dictionary* first = nullptr);
// The resource dictionary of page object o, found on it or inherited through /Parent as far
// as the chain goes, as page_resources_span finds it; empty when there is none. `own` is
// o's object text (obj_text) as the caller read it, when it did (see page_resources_span).
std::string_view page_resources_of(std::string_view file, const objvec& objs, const quill_obj& o,
                                   res_memo& memo, const read_dictionary& own);
// As page_resources_span, as a copy (failed when there is none).
quill_buf quill_page_resources_dict_deep(std::string_view file, const objvec& objs,
                                         std::string_view text, int64_t end, int depth,
                                         res_memo* memo = nullptr);
