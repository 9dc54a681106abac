// folimark_cli.cpp - the folimark command-line tool: numbers the pages of one PDF file or of a
// batch.
#include "number.h"

#include <getopt.h>
#include <sched.h>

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
                                  "       folimark [options] --in-place FILE...\n"
                                  "       folimark [options] --out-dir DIR INPUT...\n";

constexpr const char* kHelp =
    "Adds page numbers to PDF files. Every page is written; the chosen ones get a\n"
    "label. INPUT - reads standard input; OUTPUT - writes standard output.\n"
    "\n"
    "  -f, --format TEXT   label: {n} the page's number, {total} the page count,\n"
    "                      {{ and {} braces; default {n}; Latin-1 characters only\n"
    "  -p, --position POS  bottom-center (default), bottom-right, bottom-left,\n"
    "                      top-center, top-right, top-left, or 0..5\n"
    "  -s, --size PT       font size in points, 1..300 (default 12)\n"
    "  -c, --color COLOR   R,G,B (each 0..255) or #RRGGBB (default black);\n"
    "                      --colour is the same option\n"
    "      --start N       label number of the first numbered page (default 1)\n"
    "      --pages LIST    number only these pages, in this order: 5, 1-3,7,10-z,\n"
    "                      z (the last page), r1 (counted from the end), -5, 10-,\n"
    "                      and :even or :odd after a range\n"
    "      --skip N        leave the first N pages unnumbered (the rest start at 1,\n"
    "                      or at --start)\n"
    "      --in-place      number each FILE in place (in a batch: let an output\n"
    "                      replace its own input)\n"
    "      --out-dir DIR   batch: number every INPUT into DIR under its own name\n"
    "  -j, --jobs[=N]      batch: number N files at once (-j alone, or by default:\n"
    "                      as many as the CPUs this process may use)\n"
    "      --rebuild       write a new file in the library's layout instead of\n"
    "                      adding the labels to the document as an update\n"
    "  -q, --quiet         do not print warnings\n"
    "  -h, --help          show this help and exit\n"
    "  -V, --version       show the version and exit\n"
    "\n"
    "Options may come before or after the file names, and long ones may be\n"
    "abbreviated; -- ends the options.\n"
    "Exit status: 0 success, 1 a file could not be numbered, 2 usage error.\n"
    "\n"
    "Examples:\n"
    "  folimark -f \"Page {n} of {total}\" thesis.pdf thesis-numbered.pdf\n"
    "      number all pages\n"
    "  folimark --pages 5-40 report.pdf out.pdf\n"
    "      number pages 5 to 40 only, starting at 1\n"
    "  folimark --pages 1-z:odd --in-place book.pdf\n"
    "      number the odd pages, in place\n"
    "  folimark --skip 1 book.pdf out.pdf\n"
    "      skip a cover page\n"
    "  folimark -p top-right -c 128,128,128 -s 10 in.pdf out.pdf\n"
    "      top right, in grey, 10 pt\n"
    "  cat in.pdf | folimark - - > out.pdf\n"
    "      from standard input to standard output\n"
    "  folimark -j 4 --out-dir numbered/ scans/*.pdf\n"
    "      a batch on four threads\n";

constexpr int kExitLibrary = 1;
constexpr int kExitUsage = 2;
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

// A page of a list as qpdf writes it: "7", "z" (the last page) or "r3" (the third from
// the end). Nothing when s is none of them or names page 0.
std::optional<page_ref> parse_page_ref(std::string_view s) {
    if (s == "z") return page_ref{1, true};
    const bool from_end = !s.empty() && s[0] == 'r';
    if (from_end) s.remove_prefix(1);
    if (s.empty() || s[0] < '0' || s[0] > '9') return std::nullopt;
    int64_t n = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec != std::errc() || ptr != s.data() + s.size() || n < 1) return std::nullopt;
    return page_ref{n, from_end};
}

// A page list in qpdf's syntax: items separated by commas, each a page or a range "A-B"
// (A or B left out meaning the first or the last page) with an optional ":odd" or
// ":even". Nothing when s is not one.
std::optional<std::vector<page_span>> parse_page_list(std::string_view s) {
    std::vector<page_span> list;
    while (true) {
        const size_t comma = s.find(',');
        std::string_view item = s.substr(0, comma);
        if (item.empty()) return std::nullopt;
        page_span span;
        if (item.ends_with(":odd")) {
            span.parity = page_parity::odd;
            item.remove_suffix(4);
        } else if (item.ends_with(":even")) {
            span.parity = page_parity::even;
            item.remove_suffix(5);
        }
        const size_t dash = item.find('-');
        const std::string_view a = item.substr(0, dash);
        const std::string_view b = dash == std::string_view::npos ? a : item.substr(dash + 1);
        if (dash != std::string_view::npos && a.empty() && b.empty()) return std::nullopt;
        auto ra = a.empty() ? page_ref{1, false} : parse_page_ref(a);
        auto rb = b.empty() ? page_ref{1, true} : parse_page_ref(b);
        if (!ra || !rb) return std::nullopt;
        span.a = *ra;
        span.b = *rb;
        list.push_back(span);
        if (comma == std::string_view::npos) return list;
        s.remove_prefix(comma + 1);
    }
}

struct options {
    const char* format = nullptr;
    int position = 0;
    int size = 12;
    int rgb[3] = {0, 0, 0};
    std::optional<int> start;
    std::optional<std::vector<page_span>> pages;
    std::string pages_text; // --pages as given, for the messages
    std::optional<int> skip;
    std::optional<std::string> out_dir;
    std::optional<int> jobs; // 0: as many as the CPUs this process may use
    bool in_place = false;
    bool quiet = false;
    bool rebuild = false;
    std::vector<std::string> files;
};

// The CPUs this process may run on: those of its affinity mask, fewer when the cgroup's
// cpu.max quota allows less time than that; at least 1.
int usable_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    int cpus = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
    if (cpus < 1) cpus = int(std::thread::hardware_concurrency());
    // "QUOTA PERIOD" in microseconds, or "max PERIOD" for no limit (cgroup v2).
    if (FILE* f = std::fopen("/sys/fs/cgroup/cpu.max", "re")) {
        long long quota = 0, period = 0;
        if (std::fscanf(f, "%lld %lld", &quota, &period) == 2 && quota > 0 && period > 0) {
            const long long allowed = (quota + period - 1) / period;
            if (allowed < cpus) cpus = int(allowed);
        }
        std::fclose(f);
    }
    return cpus < 1 ? 1 : cpus;
}

// The valid --position names, for the message that refuses another.
constexpr const char* kPositionNames = "bottom-center, bottom-right, bottom-left, top-center, "
                                       "top-right, top-left, or 0..5";

// The label format's fault in the words of the command line; "" when it has none.
std::string format_fault(const char* format) {
    const label_check c = check_label_format(format);
    switch (c.fault) {
    case label_fault::none:
        break;
    case label_fault::unshowable: {
        char code[16];
        std::snprintf(code, sizeof code, "U+%04X", unsigned(c.code_point));
        return "label character '" + c.text + "' (" + code +
               ") is not in the label font (Latin-1 / WinAnsi only)";
    }
    case label_fault::unknown_placeholder:
        return "unknown placeholder '" + c.text +
               "' in the label format (known: {n}, {total}, {{ and {})";
    }
    return "";
}

// Reads the command line into o, exiting for help, version and usage errors. Options are
// read by getopt_long: short ones combined or with attached values, long ones abbreviated
// or with "=value", options after file names (it permutes them), and "--" ends them.
void parse_args(int argc, char** argv, options& o) {
    enum long_only { kStart = 256, kPages, kSkip, kOutDir, kInPlace, kRebuild };
    static const ::option kLong[] = {
        {"format", required_argument, nullptr, 'f'},
        {"position", required_argument, nullptr, 'p'},
        {"size", required_argument, nullptr, 's'},
        {"color", required_argument, nullptr, 'c'},
        {"colour", required_argument, nullptr, 'c'},
        {"start", required_argument, nullptr, kStart},
        {"pages", required_argument, nullptr, kPages},
        {"skip", required_argument, nullptr, kSkip},
        {"out-dir", required_argument, nullptr, kOutDir},
        {"jobs", optional_argument, nullptr, 'j'},
        {"in-place", no_argument, nullptr, kInPlace},
        {"rebuild", no_argument, nullptr, kRebuild},
        {"quiet", no_argument, nullptr, 'q'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    ::opterr = 0; // the messages below name the option in the tool's own form
    int c;
    while ((c = ::getopt_long(argc, argv, ":f:p:s:c:j::qhV", kLong, nullptr)) != -1) {
        const std::string shown = ::optarg ? ::optarg : "";
        const std::string_view value = shown;
        // The argument as the user wrote it, for the messages about it.
        const std::string given = argv[::optind - 1];
        switch (c) {
        case 'h':
            std::fputs(kSynopsis, stdout);
            std::fputs(kHelp, stdout);
            std::exit(0);
        case 'V':
            std::printf("folimark %s (%s)\n", FOLIMARK_VERSION, FOLIMARK_URL);
            std::exit(0);
        case 'q':
            o.quiet = true;
            break;
        case kInPlace:
            o.in_place = true;
            break;
        case kRebuild:
            o.rebuild = true;
            break;
        case 'f':
            o.format = ::optarg;
            break;
        case 'p': {
            auto p = parse_position(value);
            if (!p) usage_error("bad position '" + shown + "' (use " + kPositionNames + ")");
            o.position = *p;
            break;
        }
        case 's': {
            auto v = parse_int(value);
            if (!v || *v < 1 || *v > kMaxLabelSize)
                usage_error("font size must be a whole number 1..300, not '" + shown + "'");
            o.size = *v;
            break;
        }
        case 'c':
            if (!parse_color(value, o.rgb))
                usage_error("bad color '" + shown + "' (use R,G,B with each 0..255, or #RRGGBB)");
            break;
        case kStart: {
            auto v = parse_int(value);
            if (!v) usage_error("bad start number '" + shown + "'");
            o.start = *v;
            break;
        }
        case kPages:
            o.pages = parse_page_list(value);
            if (!o.pages)
                usage_error("bad page list '" + shown +
                            "' (use pages and ranges such as 1-3,7,10-z, r1 or 2-z:even)");
            o.pages_text = shown;
            break;
        case kSkip: {
            auto v = parse_int(value);
            if (!v || *v < 0 || *v == INT_MAX) usage_error("bad skip count '" + shown + "'");
            o.skip = *v;
            break;
        }
        case kOutDir:
            if (value.empty()) usage_error("--out-dir needs a directory name");
            o.out_dir = shown;
            break;
        case 'j': {
            // "-j 4" as make takes it: a number in the next argument is the value.
            std::string count = shown;
            if (!::optarg && ::optind < argc && parse_int(argv[::optind])) count = argv[::optind++];
            if (count.empty()) {
                o.jobs = 0;
                break;
            }
            auto v = parse_int(count);
            if (!v || *v < 1 || *v > kMaxJobs)
                usage_error("jobs must be a whole number 1..1024, not '" + count + "'");
            o.jobs = *v;
            break;
        }
        case ':':
            usage_error("option " + given + " needs a value");
        default:
            if (::optopt && given.rfind("--", 0) != 0)
                usage_error("unknown option -" + std::string(1, char(::optopt)) +
                            (given.size() > 2 ? " (in " + given + ")" : ""));
            usage_error("unknown or ambiguous option " + given.substr(0, given.find('=')));
        }
    }
    for (int k = ::optind; k < argc; ++k)
        o.files.emplace_back(argv[k]);
    if (const std::string fault = format_fault(o.format); !fault.empty()) usage_error(fault);
    if (o.pages && o.skip) usage_error("--pages and --skip exclude each other");
    if (o.out_dir) {
        if (o.files.empty()) usage_error("--out-dir needs at least one INPUT");
        for (const std::string& f : o.files)
            if (f == "-") usage_error("a batch cannot read standard input (-)");
        return;
    }
    if (o.jobs) usage_error("-j/--jobs applies only with --out-dir");
    if (o.in_place) {
        if (o.files.empty()) usage_error("--in-place needs at least one FILE");
        for (const std::string& f : o.files)
            if (f == "-") usage_error("--in-place cannot number standard input (-) in place");
        return;
    }
    if (o.files.size() < 2) usage_error("expected INPUT and OUTPUT file names");
    if (o.files.size() > 2)
        usage_error("too many file names: " + o.files[2] +
                    " (use --out-dir DIR for a batch, or --in-place FILE...)");
    if (o.files[1] == "-" && ::isatty(STDOUT_FILENO) == 1)
        usage_error("standard output is a terminal; redirect it to a file or a pipe");
    if (o.files[0] == "-" && ::isatty(STDIN_FILENO) == 1)
        usage_error("standard input is a terminal; give a file, or pipe a PDF into it");
}

// The file's device and inode, following symbolic links; nothing when it cannot be
// examined (for instance because it does not exist).
std::optional<std::pair<dev_t, ino_t>> file_id(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return std::make_pair(st.st_dev, st.st_ino);
}

// One file to number: the input and the output as given ("-" for the standard streams).
struct file_pair {
    std::string in, out;
};

// The name of a file as messages show it: the path as given, or the standard stream "-"
// stands for.
std::string shown_in(const std::string& in) {
    return in == "-" ? "standard input" : in;
}
std::string shown_out(const std::string& out) {
    return out == "-" ? "standard output" : out;
}

// The job that o asks for, from f.in to f.out.
job make_job(const options& o, const file_pair& f) {
    job j;
    j.input = shown_in(f.in);
    if (f.in == "-") j.input_fd = STDIN_FILENO;
    j.output = shown_out(f.out);
    if (f.out == "-") {
        j.mode = output_mode::descriptor;
        j.output_fd = STDOUT_FILENO;
    }
    j.look.position = o.position;
    if (o.format) j.look.format = o.format;
    j.look.font_size = o.size;
    j.look.r = o.rgb[0];
    j.look.g = o.rgb[1];
    j.look.b = o.rgb[2];
    j.start = o.start.value_or(1);
    j.layout = o.rebuild ? output_layout::rebuild : output_layout::update;
    if (o.pages) {
        const std::vector<page_span>& list = *o.pages;
        const page_span& one = list.front();
        // A single ascending range of pages counted from the first is the job's own range.
        if (list.size() == 1 && !one.a.from_end && one.parity == page_parity::all &&
            (one.b.from_end ? one.b.n == 1 : one.b.n >= one.a.n)) {
            j.choice = page_choice::range;
            j.from = one.a.n;
            j.to = one.b.from_end ? INT64_MAX : one.b.n;
        } else {
            j.choice = page_choice::list;
            j.list = list;
        }
    } else if (o.skip) {
        j.choice = page_choice::skip;
        j.skip = *o.skip;
    }
    return j;
}

// "1 page", "2 pages".
std::string pages_count(int64_t n) {
    return std::to_string(n) + (n == 1 ? " page" : " pages");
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
std::string reason(const options& o, const failure& f, int64_t pages, const std::string& in) {
    if (f.code == fail_code::encrypted)
        return "encrypted PDFs are not supported (decrypt it first, e.g. qpdf --decrypt " + in +
               " plain.pdf)";
    // What is wrong with a document the tool cannot number, in the same words every time.
    static constexpr std::pair<fail_code, const char*> kDocumentFaults[] = {
        {fail_code::not_pdf, "not a PDF file (no PDF objects found)"},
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
    const std::string doc_pages = "(the document has " + pages_count(pages) + ")";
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
// the file the failure concerns), its warnings ("FILE: warning: ..." each, none when o
// asks for quiet) and the document's page count.
struct result {
    std::string message;
    std::vector<std::string> warnings;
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
    const std::string in = shown_in(fp.in);
    if (!o.quiet)
        for (const std::string& w : rep.warnings)
            res.warnings.push_back(in + ": warning: " + w);
    if (!ok)
        res.message = (f.path == fail_path::output ? shown_out(fp.out) : in) + ": " +
                      reason(o, f, rep.pages, in);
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
    size_t threads = o.jobs && *o.jobs > 0 ? size_t(*o.jobs) : size_t(usable_cpus());
    if (threads > total) threads = total;
    const bool tty = ::isatty(STDERR_FILENO) == 1;
    const auto t0 = std::chrono::steady_clock::now();
    auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };

    std::vector<std::string> failures(total); // "" for a file numbered
    std::vector<std::vector<std::string>> warnings(total);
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
                                            " (" + pages_count(n) + ")\n"
                                      : count + "failed: " + msg + "\n");
            }
            failures[k] = std::move(msg);
            warnings[k] = std::move(res.warnings);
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

    for (const auto& file_warnings : warnings)
        for (const std::string& w : file_warnings)
            write_err("folimark: " + w + "\n");
    for (const std::string& msg : failures)
        if (!msg.empty()) write_err("folimark: " + msg + "\n");
    write_err("folimark: numbered " + std::to_string(total - failed) + ", failed " +
              std::to_string(failed) + ", " + pages_count(pages) + ", " + seconds_text(elapsed()) +
              "\n");
    return failed ? kExitLibrary : 0;
}

// Prints what numbering one file came to; returns its exit status.
int tell(const result& res) {
    for (const std::string& w : res.warnings)
        write_err("folimark: " + w + "\n");
    if (res.message.empty()) return 0;
    write_err("folimark: " + res.message + "\n");
    return kExitLibrary;
}

// True when path names a regular file (through symbolic links).
bool regular_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Numbers INPUT into OUTPUT; returns the exit status.
int run_single(const options& o) {
    file_pair j{o.files[0], o.files[1]};
    // Only a regular file can be replaced by its own output: a pipe, a terminal or a
    // device named twice (/dev/stdin and /dev/stdout on one terminal) is read and written.
    if (j.in != "-" && j.out != "-" && regular_file(j.in)) {
        auto in_id = file_id(j.in), out_id = file_id(j.out);
        if (in_id && out_id && *in_id == *out_id)
            usage_error("OUTPUT " + j.out + " would overwrite INPUT " + j.in +
                        " (use --in-place FILE to number it in place)");
    }
    return tell(number_one(o, j));
}

// Numbers each of o's files in place, one after another (a file named twice, for
// instance through a link, once); returns the exit status.
int run_in_place(const options& o) {
    // The files are told apart before any is numbered: numbering one puts a new file (a new
    // inode) in its place, which a later name for it would no longer match.
    std::set<std::pair<dev_t, ino_t>> seen;
    std::vector<const std::string*> todo;
    for (const std::string& f : o.files)
        if (auto id = file_id(f); !id || seen.insert(*id).second) todo.push_back(&f);
    int status = 0;
    for (const std::string* f : todo)
        if (tell(number_one(o, {*f, *f})) != 0) status = kExitLibrary;
    return status;
}

} // namespace

int main(int argc, char** argv) {
    options o;
    parse_args(argc, argv, o);
    if (o.out_dir) return run_batch(o);
    return o.in_place ? run_in_place(o) : run_single(o);
}
