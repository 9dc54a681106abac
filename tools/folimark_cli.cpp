// folimark_cli.cpp - the folimark command-line tool: numbers the pages of one PDF file or of a
// batch.
#include "number.h"
#include "pdf_parse.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace {

#ifndef FOLIMARK_VERSION
#define FOLIMARK_VERSION "unknown"
#endif
#ifndef FOLIMARK_URL
#define FOLIMARK_URL "https://github.com/folimark/folimark"
#endif

constexpr const char* kSynopsis = "usage: folimark [options] INPUT OUTPUT\n"
                                  "       folimark [options] --out-dir DIR INPUT...\n";

constexpr const char* kHelp =
    "Adds page numbers to PDF files. Every page is written; the selected ones get a label.\n"
    "\n"
    "  -f, --format TEXT    label format: {n} the page's number, {total} the page count,\n"
    "                       {{ and {} literal braces; default {n}\n"
    "  -p, --position POS   bottom-center (default), bottom-right, bottom-left, top-center,\n"
    "                       top-right, top-left, or 0..5\n"
    "  -s, --size PT        font size in points, 1..300 (default 12)\n"
    "  -c, --color COLOR    R,G,B (each 0..255) or #RRGGBB (default black)\n"
    "      --start N        label number of the first numbered page (default 1)\n"
    "      --pages A-B      number only pages A to B, 1-based inclusive (\"A-\" runs to the\n"
    "                       last page)\n"
    "      --skip N         leave the first N pages unnumbered (the rest start at 1, or at\n"
    "                       --start)\n"
    "      --out-dir DIR    batch: number every INPUT into DIR under its own file name\n"
    "  -j, --jobs N         batch: number N files at once (default: the number of cores)\n"
    "      --in-place       allow an output to replace its own input\n"
    "      --rebuild        write a new file in the library's layout instead of adding the\n"
    "                       labels to the document as an incremental update\n"
    "  -h, --help           show this help and exit\n"
    "  -V, --version        show the version and exit\n"
    "\n"
    "Options may come before or after the file names; -- ends the options.\n"
    "Exit status: 0 success, 1 a file could not be numbered, 2 usage error.\n"
    "\n"
    "Examples:\n"
    "  folimark -f \"Page {n} of {total}\" thesis.pdf thesis-numbered.pdf\n"
    "      number all pages\n"
    "  folimark --pages 5-40 report.pdf out.pdf\n"
    "      number pages 5 to 40 only, starting at 1\n"
    "  folimark --skip 1 book.pdf out.pdf\n"
    "      skip a cover page\n"
    "  folimark -p top-right -c 128,128,128 -s 10 in.pdf out.pdf\n"
    "      top right, in grey, 10 pt\n"
    "  folimark -j 4 --out-dir numbered/ scans/*.pdf\n"
    "      a batch on four threads\n";

constexpr int kExitLibrary = 1;
constexpr int kExitUsage = 2;
constexpr int kMaxFontSize = 300;
constexpr int kMaxJobs = 1024;

// How often the progress line is redrawn while no file finishes.
constexpr std::chrono::milliseconds kProgressTick{200};
// Terminal width assumed when the terminal does not tell its own.
constexpr int kDefaultColumns = 80;

// Exits with a usage error: the reason on one line, then the synopsis, on standard error.
[[noreturn]] void usage_error(const std::string& reason) {
    std::fprintf(stderr, "folimark: %s\n%sRun 'folimark --help' for the options.\n", reason.c_str(),
                 kSynopsis);
    std::exit(kExitUsage);
}

// The whole of s as a decimal int (optional leading '-'); nothing when s is not one.
std::optional<int> parse_int(std::string_view s) {
    int v = 0;
    if (s.empty()) return std::nullopt;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

// The position that s names (a name, or its number 0..5); nothing when s names none.
std::optional<int> parse_position(std::string_view s) {
    static constexpr std::string_view names[6] = {"bottom-center", "bottom-right", "bottom-left",
                                                  "top-center",    "top-right",    "top-left"};
    for (int k = 0; k < 6; ++k)
        if (s == names[k]) return k;
    if (s == "bottom-centre") return 0;
    if (s == "top-centre") return 3;
    if (s.size() == 1 && s[0] >= '0' && s[0] <= '5') return s[0] - '0';
    return std::nullopt;
}

// The value of a hexadecimal digit; -1 for any other character.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "R,G,B" with each part 0..255, or "#RRGGBB". False when s is neither.
bool parse_color(std::string_view s, int rgb[3]) {
    if (!s.empty() && s[0] == '#') {
        if (s.size() != 7) return false;
        for (int k = 0; k < 3; ++k) {
            const int hi = hex_digit(s[size_t(1 + 2 * k)]), lo = hex_digit(s[size_t(2 + 2 * k)]);
            if (hi < 0 || lo < 0) return false;
            rgb[k] = hi * 16 + lo;
        }
        return true;
    }
    for (int k = 0; k < 3; ++k) {
        const size_t comma = k < 2 ? s.find(',') : s.size();
        if (comma == std::string_view::npos) return false;
        std::string_view part = s.substr(0, comma);
        while (!part.empty() && part.front() == ' ')
            part.remove_prefix(1);
        while (!part.empty() && part.back() == ' ')
            part.remove_suffix(1);
        auto v = parse_int(part);
        if (!v || *v < 0 || *v > 255 || part[0] == '-') return false;
        rgb[k] = *v;
        s = k < 2 ? s.substr(comma + 1) : std::string_view();
    }
    return true;
}

// "A-B" or "A-", both 1-based with A <= B. False otherwise.
bool parse_pages(std::string_view s, int& from, int& to) {
    const size_t dash = s.find('-');
    if (dash == std::string_view::npos || dash == 0) return false;
    auto a = parse_int(s.substr(0, dash));
    if (!a || *a < 1) return false;
    from = *a;
    std::string_view rest = s.substr(dash + 1);
    if (rest.empty()) {
        to = INT_MAX;
        return true;
    }
    auto b = parse_int(rest);
    if (!b || *b < from || rest[0] == '-' || rest[0] == '+') return false;
    to = *b;
    return true;
}

struct options {
    const char* format = nullptr;
    int position = 0;
    int size = 12;
    int rgb[3] = {0, 0, 0};
    std::optional<int> start;
    bool pages = false;
    int from = 1, to = INT_MAX;
    std::string pages_text; // --pages as given, for the messages
    std::optional<int> skip;
    std::optional<std::string> out_dir;
    std::optional<int> jobs;
    bool in_place = false;
    bool rebuild = false;
    std::vector<std::string> files;
};

// Reads the command line into o, exiting for help, version and usage errors.
void parse_args(int argc, char** argv, options& o) {
    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (options_done || arg.size() < 2 || arg[0] != '-') {
            o.files.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            options_done = true;
            continue;
        }
        if (arg == "-h" || arg == "--help") {
            std::fputs(kSynopsis, stdout);
            std::fputs(kHelp, stdout);
            std::exit(0);
        }
        if (arg == "-V" || arg == "--version") {
            std::printf("folimark %s (%s)\n", FOLIMARK_VERSION, FOLIMARK_URL);
            std::exit(0);
        }
        if (arg == "--in-place") {
            o.in_place = true;
            continue;
        }
        if (arg == "--rebuild") {
            o.rebuild = true;
            continue;
        }
        // An option with a value: "-x VALUE", "--long VALUE" or "--long=VALUE".
        std::string_view name = arg, value;
        bool has_value = false;
        if (arg.substr(0, 2) == "--") {
            const size_t eq = arg.find('=');
            if (eq != std::string_view::npos) {
                name = arg.substr(0, eq);
                value = arg.substr(eq + 1);
                has_value = true;
            }
        }
        static constexpr std::string_view valued[][2] = {
            {"-f", "--format"}, {"-p", "--position"}, {"-s", "--size"},
            {"-c", "--color"},  {"", "--start"},      {"", "--pages"},
            {"", "--skip"},     {"", "--out-dir"},    {"-j", "--jobs"}};
        std::string_view key;
        for (const auto& v : valued)
            if ((!v[0].empty() && name == v[0]) || name == v[1]) key = v[1];
        if (key.empty()) usage_error("unknown option " + std::string(arg));
        if (!has_value) {
            if (name.substr(0, 2) != "--" && arg.size() > 2)
                usage_error("unknown option " + std::string(arg));
            if (i + 1 >= argc) usage_error("option " + std::string(name) + " needs a value");
            value = argv[++i];
        }
        const std::string shown(value);
        if (key == "--format") {
            o.format = value.data();
        } else if (key == "--position") {
            auto p = parse_position(value);
            if (!p) usage_error("bad position '" + shown + "'");
            o.position = *p;
        } else if (key == "--size") {
            auto s = parse_int(value);
            if (!s || *s < 1 || *s > kMaxFontSize)
                usage_error("font size must be a whole number 1..300, not '" + shown + "'");
            o.size = *s;
        } else if (key == "--color") {
            if (!parse_color(value, o.rgb))
                usage_error("bad colour '" + shown + "' (use R,G,B with each 0..255, or #RRGGBB)");
        } else if (key == "--start") {
            auto s = parse_int(value);
            if (!s) usage_error("bad start number '" + shown + "'");
            o.start = *s;
        } else if (key == "--pages") {
            if (!parse_pages(value, o.from, o.to))
                usage_error("bad page range '" + shown + "' (use A-B with 1 <= A <= B, or A-)");
            o.pages = true;
            o.pages_text = shown;
        } else if (key == "--skip") {
            auto s = parse_int(value);
            if (!s || *s < 0 || *s == INT_MAX) usage_error("bad skip count '" + shown + "'");
            o.skip = *s;
        } else if (key == "--out-dir") {
            if (value.empty()) usage_error("--out-dir needs a directory name");
            o.out_dir = shown;
        } else if (key == "--jobs") {
            auto j = parse_int(value);
            if (!j || *j < 1 || *j > kMaxJobs)
                usage_error("jobs must be a whole number 1..1024, not '" + shown + "'");
            o.jobs = *j;
        }
    }
    if (o.pages && o.skip) usage_error("--pages and --skip exclude each other");
    if (o.out_dir) {
        if (o.files.empty()) usage_error("--out-dir needs at least one INPUT");
    } else {
        if (o.jobs) usage_error("-j/--jobs applies only with --out-dir");
        if (o.files.size() < 2) usage_error("expected INPUT and OUTPUT file names");
        if (o.files.size() > 2)
            usage_error("too many file names: " + o.files[2] + " (use --out-dir DIR for a batch)");
    }
}

// The file's device and inode, following symbolic links; nothing when it cannot be
// examined (for instance because it does not exist).
std::optional<std::pair<dev_t, ino_t>> file_id(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return std::make_pair(st.st_dev, st.st_ino);
}

// One file to number: the input and the output path.
struct file_pair {
    std::string in, out;
};

// The job that o asks for, from in to out.
job make_job(const options& o, const file_pair& f) {
    job j;
    j.input = f.in;
    j.output = f.out;
    j.look.position = o.position;
    if (o.format) j.look.format = o.format;
    j.look.font_size = o.size;
    j.look.r = o.rgb[0];
    j.look.g = o.rgb[1];
    j.look.b = o.rgb[2];
    j.start = o.start.value_or(1);
    j.mode = o.rebuild ? output_mode::new_file : output_mode::append;
    if (o.pages) {
        j.choice = page_choice::range;
        j.from = o.from;
        j.to = o.to;
    } else if (o.skip) {
        j.choice = page_choice::skip;
        j.skip = *o.skip;
    }
    return j;
}

// A number of points with at most two decimals ("19", "3.84"), without the locale.
std::string points_text(double v) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
    if (ec != std::errc()) return "?";
    std::string text(buf, end);
    while (text.back() == '0')
        text.pop_back();
    if (text.back() == '.') text.pop_back();
    return text;
}

// Why f happened, in the terms of the command line that o holds: the system's reason for a
// file that cannot be read or written, the page for a failure of one page, the options
// for a page choice that leaves nothing to number.
std::string reason(const options& o, const failure& f, int64_t pages) {
    // What is wrong with a document the tool cannot number, in the same words every time.
    static constexpr std::pair<fail_code, const char*> kDocumentFaults[] = {
        {fail_code::not_pdf, "not a PDF file (no PDF objects found)"},
        {fail_code::encrypted, "the file is encrypted; encrypted PDFs are not supported"},
        {fail_code::no_page_tree, "cannot locate the page tree"},
        {fail_code::inline_pages,
         "the page tree holds page dictionaries inside /Kids; pages must be indirect objects"},
        {fail_code::broken_page_tree, "the page tree is broken"},
        {fail_code::no_pages, "the document has no pages"},
    };
    for (const auto& [code, text] : kDocumentFaults)
        if (f.code == code) return text;
    // The system's text for the error number; strerror_r, as batch jobs run on many threads.
    char sys_text[256] = "";
    const std::string sys = f.sys_errno ? strerror_r(f.sys_errno, sys_text, sizeof sys_text) : "";
    const std::string doc_pages =
        "(the document has " + std::to_string(pages) + (pages == 1 ? " page)" : " pages)");
    const std::string page = "page " + std::to_string(f.page);
    switch (f.code) {
    case fail_code::cannot_open:
        return "cannot open: " + sys;
    case fail_code::empty_input:
        return f.sys_errno ? "cannot read: " + sys : "the file is empty";
    case fail_code::read_error:
        return "cannot read: " + sys;
    case fail_code::no_writer:
        return "cannot read: no program is writing to this pipe";
    case fail_code::input_too_large:
        return "cannot read: it gives more than " + std::to_string(kMaxStreamedInput) +
               " bytes, the most an input that is not a regular file may hold";
    case fail_code::cannot_write:
    case fail_code::short_write:
        return "cannot write: " + sys;
    case fail_code::close_error:
        return "cannot finish writing: " + sys;
    case fail_code::empty_range:
        return "--pages " + o.pages_text + " selects no page " + doc_pages;
    case fail_code::skip_all:
        return "--skip " + std::to_string(o.skip.value_or(0)) + " leaves no page to number " +
               doc_pages;
    case fail_code::page_too_small:
        return page + " is too small for a label (" + points_text(f.page_width) + " x " +
               points_text(f.page_height) + " pt)";
    case fail_code::page_undecodable:
        return page + ": content cannot be decoded" +
               (f.filter.empty() ? std::string() : " (" + f.filter + ")");
    case fail_code::page_damaged:
        return page + " is damaged (no page object, or an empty page box)";
    case fail_code::out_of_memory:
        return f.page ? page + ": out of memory" : "out of memory";
    default:
        return f.message.empty() ? "failed" : f.message;
    }
}

// What numbering one file came to: its message ("" on success, else "FILE: reason" with
// the file the failure concerns) and the document's page count.
struct result {
    std::string message;
    int64_t pages = 0;
};

void write_err(const std::string& s) {
    std::fwrite(s.data(), 1, s.size(), stderr);
}

// Numbers one file. The library replaces an existing output only once the new file is
// complete, so an output that is its own input is safe to write in place.
result number_one(const options& o, const file_pair& fp) {
    report rep;
    failure f;
    result res;
    const bool ok = number(make_job(o, fp), rep, f) == outcome::numbered;
    res.pages = rep.pages;
    for (const std::string& w : rep.warnings)
        write_err("folimark: " + fp.in + ": warning: " + w + "\n");
    if (!ok)
        res.message =
            (f.path == fail_path::output ? fp.out : fp.in) + ": " + reason(o, f, rep.pages);
    return res;
}

// Seconds as "12.3 s", written without the locale.
std::string seconds_text(double s) {
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, s, std::chars_format::fixed, 1);
    if (ec != std::errc()) return "? s";
    return std::string(buf, end) + " s";
}

// The columns of the terminal on standard error.
int terminal_columns() {
    struct winsize ws {};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return kDefaultColumns;
}

// Checks a batch before anything is written: every input has a file name, no two share
// one, and no output would replace an input (its own only with --in-place). Exits with a
// usage error otherwise; returns the jobs.
std::vector<file_pair> plan_batch(const options& o) {
    namespace fs = std::filesystem;
    std::vector<file_pair> jobs;
    std::map<std::string, std::string> by_name;
    std::map<std::pair<dev_t, ino_t>, size_t> inputs;
    for (const std::string& in : o.files) {
        const std::string name = fs::path(in).filename().string();
        if (name.empty() || name == "." || name == "..")
            usage_error("INPUT has no file name: " + in);
        auto [it, fresh] = by_name.emplace(name, in);
        if (!fresh && it->second == in) usage_error("INPUT given twice: " + in);
        if (!fresh)
            usage_error("two inputs have the file name " + name + ": " + it->second + " and " + in);
        if (auto id = file_id(in)) inputs.emplace(*id, jobs.size());
        jobs.push_back({in, (fs::path(*o.out_dir) / name).string()});
    }
    for (size_t k = 0; k < jobs.size(); ++k) {
        auto id = file_id(jobs[k].out);
        if (!id) continue;
        auto hit = inputs.find(*id);
        if (hit == inputs.end()) continue;
        if (hit->second != k)
            usage_error(jobs[k].out + " would overwrite another input, " + jobs[hit->second].in);
        if (!o.in_place)
            usage_error(jobs[k].out + " would overwrite its input " + jobs[k].in +
                        " (use --in-place to allow it)");
    }
    return jobs;
}

// Numbers the batch on o.jobs threads, showing progress on standard error; returns the
// exit status.
int run_batch(const options& o) {
    namespace fs = std::filesystem;
    std::vector<file_pair> jobs = plan_batch(o);
    const std::string& dir = *o.out_dir;
    std::error_code ec;
    if (fs::exists(dir, ec)) {
        if (!fs::is_directory(dir, ec)) usage_error("--out-dir " + dir + " is not a directory");
    } else if (!fs::create_directories(dir, ec) && ec) {
        std::fprintf(stderr, "folimark: cannot create directory %s: %s\n", dir.c_str(),
                     ec.message().c_str());
        return kExitLibrary;
    }

    const size_t total = jobs.size();
    unsigned cores = std::thread::hardware_concurrency();
    size_t threads = o.jobs ? size_t(*o.jobs) : cores ? cores : 1;
    if (threads > total) threads = total;
    const bool tty = ::isatty(STDERR_FILENO) == 1;
    const auto t0 = std::chrono::steady_clock::now();
    auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };

    std::vector<std::string> failures(total); // "" for a file numbered
    std::atomic<size_t> next{0};
    std::mutex m;
    std::condition_variable cv;
    size_t done = 0, failed = 0;
    int64_t pages = 0;   // pages of the files numbered so far
    std::string at_work; // the file most recently started

    auto worker = [&] {
        for (size_t k; (k = next.fetch_add(1)) < total;) {
            {
                std::lock_guard lock(m);
                at_work = jobs[k].in;
            }
            cv.notify_one();
            result res = number_one(o, jobs[k]);
            std::string& msg = res.message;
            const int64_t n = msg.empty() ? res.pages : 0;
            std::lock_guard lock(m);
            ++done;
            pages += n;
            if (!msg.empty()) ++failed;
            if (!tty) {
                const std::string count =
                    "[" + std::to_string(done) + "/" + std::to_string(total) + "] ";
                write_err(msg.empty() ? count + "numbered " + jobs[k].in + " -> " + jobs[k].out +
                                            " (" + std::to_string(n) + " pages)\n"
                                      : count + "failed: " + msg + "\n");
            }
            failures[k] = std::move(msg);
            cv.notify_one();
        }
    };
    // On a terminal the lock is taken before the workers start, so the first frame
    // ("[0/N done]") is drawn however fast they are.
    std::unique_lock lock(m, std::defer_lock);
    if (tty) lock.lock();
    std::vector<std::thread> pool;
    pool.reserve(threads);
    for (size_t t = 0; t < threads; ++t)
        pool.emplace_back(worker);

    if (tty) {
        const size_t columns = size_t(terminal_columns());
        while (true) {
            std::string line = "[" + std::to_string(done) + "/" + std::to_string(total) + " done";
            if (failed) line += ", " + std::to_string(failed) + " failed";
            line += ", " + std::to_string(pages) + " pages] " + seconds_text(elapsed());
            if (done < total && !at_work.empty()) {
                // Kept within one row so that the carriage return reaches its start; a
                // long name loses its beginning, the end says more.
                std::string_view name = at_work;
                const size_t room = columns > line.size() + 6 ? columns - line.size() - 6 : 0;
                line += "  ";
                if (name.size() > room) {
                    name.remove_prefix(name.size() - room);
                    line += "...";
                }
                line += name;
            }
            if (line.size() >= columns) line.resize(columns > 1 ? columns - 1 : 0);
            write_err("\r" + line + "\x1b[K");
            if (done == total) break;
            cv.wait_for(lock, kProgressTick);
        }
        lock.unlock();
        write_err("\r\x1b[K");
    }
    for (auto& t : pool)
        t.join();

    for (const std::string& msg : failures)
        if (!msg.empty()) write_err("folimark: " + msg + "\n");
    write_err("folimark: numbered " + std::to_string(total - failed) + ", failed " +
              std::to_string(failed) + ", " + std::to_string(pages) + " pages, " +
              seconds_text(elapsed()) + "\n");
    return failed ? kExitLibrary : 0;
}

// Numbers INPUT into OUTPUT; returns the exit status.
int run_single(const options& o) {
    file_pair j{o.files[0], o.files[1]};
    auto in_id = file_id(j.in), out_id = file_id(j.out);
    if (in_id && out_id && *in_id == *out_id && !o.in_place)
        usage_error("OUTPUT " + j.out + " would overwrite INPUT " + j.in +
                    " (use --in-place to allow it)");
    const std::string msg = number_one(o, j).message;
    if (msg.empty()) return 0;
    std::fprintf(stderr, "folimark: %s\n", msg.c_str());
    return kExitLibrary;
}

} // namespace

int main(int argc, char** argv) {
    options o;
    parse_args(argc, argv, o);
    return o.out_dir ? run_batch(o) : run_single(o);
}
