// update_text.cpp - appends the update's objects, or holds them for its object streams, and
// records their cross-reference entries.
#include "writer/update/update_text.h"

#include "base/limits.h"
#include "base/threads.h"
#include "filters/deflate.h"
#include "syntax/syntax.h"

#include <algorithm>
#include <new>

namespace {

// True when body may stand in an object stream: one dictionary that closes, with nothing but
// white space after it (text that reads the same there, where no endobj ends it, and holds
// no stream: ISO 32000-1, 7.5.7), no longer than the reader takes an object there.
bool packable(std::string_view body) {
    if (int64_t(body.size()) > kMaxObjStmText) return false;
    const int64_t at = skip_ws(body, 0);
    if (body.substr(size_t(at), 2) != "<<") return false;
    const int64_t end = dict_close_at(body, at);
    return end > 0 && skip_ws(body, end) == int64_t(body.size());
}

} // namespace

std::string stream_object(int64_t num, std::string_view data) {
    std::string t = std::to_string(num);
    t += " 0 obj\n<</Length ";
    t += std::to_string(data.size());
    t += ">>stream\n";
    t += data;
    t += "\nendstream\nendobj\n";
    return t;
}

int64_t update_text::begin_object(int64_t num, int64_t gen) {
    const int64_t at = offset_now();
    entries.push_back({num, xref_entry::at_offset, at, gen});
    text += std::to_string(num) + ' ' + std::to_string(gen) + " obj\n";
    return at;
}

void update_text::put_body(int64_t num, int64_t gen, std::string_view body) {
    if (!pack || gen != 0 || !packable(body)) {
        begin_object(num, gen);
        text += body;
        end_object();
        return;
    }
    if (held_.empty() || int64_t(held_.back().members.size()) == kUpdateObjStmObjects)
        held_.emplace_back();
    held_stream& h = held_.back();
    xref_entry e{num, xref_entry::in_stream};
    e.stream = int64_t(held_.size() - 1);
    e.index = int64_t(h.members.size());
    entries.push_back(e);
    (h.offsets += std::to_string(num)) += ' ';
    (h.offsets += std::to_string(h.bodies.size())) += ' ';
    h.members.push_back({num, h.bodies.size()});
    h.bodies += body;
    h.bodies += '\n';
}

int64_t update_text::put_object(std::string_view body) {
    const int64_t num = numbers.take();
    put_body(num, 0, body);
    return num;
}

void update_text::put_held(bool in_streams) {
    if (!in_streams) {
        put_held_objects();
        return;
    }
    // Thread k compresses streams k, k + n, ...; the caller those of the threads that did
    // not start, and any a thread left for want of memory.
    const size_t n = std::min<size_t>(held_.size() > 1 ? held_.size() : 0, kMaxPackThreads);
    const auto compress = [this, n](size_t k) noexcept {
        try {
            for (size_t s = k; s < held_.size(); s += n)
                held_[s].packed =
                    deflated(held_[s].offsets + held_[s].bodies, deflate_effort::fast);
        } catch (const std::bad_alloc&) {
        }
    };
    {
        const std::vector<std::jthread> pool = start_threads(unsigned(n), compress);
        for (size_t k = pool.size(); k < n; ++k)
            compress(k);
    }
    for (held_stream& h : held_)
        h.num = numbers.take();
    for (xref_entry& e : entries)
        if (e.kind == xref_entry::in_stream) e.stream = held_[size_t(e.stream)].num;
    for (held_stream& h : held_) {
        if (h.packed.empty()) h.packed = deflated(h.offsets + h.bodies, deflate_effort::fast);
        const std::string dict = "<< /Type /ObjStm /N " + std::to_string(h.members.size()) +
                                 " /First " + std::to_string(h.offsets.size()) +
                                 " /Filter /FlateDecode >>";
        put_stream_object(h.num, 0, dict, h.packed);
    }
    held_.clear();
}

void update_text::put_held_objects() {
    for (const held_stream& h : held_) {
        for (size_t k = 0; k < h.members.size(); ++k) {
            // Each body was held with the line end put_body added after it.
            const size_t from = h.members[k].start,
                         end = k + 1 < h.members.size() ? h.members[k + 1].start : h.bodies.size();
            begin_object(h.members[k].num, 0);
            text += std::string_view(h.bodies).substr(from, end - 1 - from);
            end_object();
        }
    }
    // Only held objects have entries in the update's object streams.
    std::erase_if(entries, [](const xref_entry& e) { return e.kind == xref_entry::in_stream; });
    held_.clear();
}

void update_text::put_stream_object(int64_t num, int64_t gen, std::string_view dict,
                                    std::string_view data) {
    begin_object(num, gen);
    text += dict_set(dict, "Length", std::to_string(data.size()));
    text += "\nstream\n";
    text += data;
    text += "\nendstream";
    end_object();
}

int64_t update_text::put_stream(std::string_view data) {
    const int64_t num = numbers.take();
    put_whole(num, 0, stream_object(num, data));
    return num;
}

void update_text::put_whole(int64_t num, int64_t gen, std::string_view whole) {
    entries.push_back({num, xref_entry::at_offset, offset_now(), gen});
    text += whole;
}
