// folimark_cli.cpp - the folimark command-line tool: numbers the pages of one PDF file or of a
// batch.
#include "number.h"

#include "base/threads.h"

#include <getopt.h>
#include <sched.h>

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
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
    "Label:\n"
    "  -f, --format TEXT   the label (default {n}; any characters, see --font):\n"
    "                        {n} the page's number   {total} the document's pages\n"
    "                        {page} its place in the document\n"
    "                        {count} the pages its rule numbers, {last} the\n"
    "                        rule's last number\n"
    "                        {label} the document's own page label, {file} the\n"
    "                        input's name without .pdf, {{ and {} braces\n"
    "                      a number may take a style: {n:roman} iv, {n:ROMAN} IV,\n"
    "                      {n:alpha} d, {n:ALPHA} D, {n:06} 000004 (a number longer\n"
    "                      than its padding is written whole, with a warning)\n"
    "  -p, --position POS  bottom-center (default), bottom-right, bottom-left,\n"
    "                      top-center, top-right, top-left, or 0..5; for facing\n"
    "                      pages bottom-outside, bottom-inside, top-outside,\n"
    "                      top-inside (odd pages are right-hand pages)\n"
    "      --first-page-left  page 1 is a left-hand page\n"
    "  -s, --size PT       font size in points, 1..300, such as 10.5 (default 12)\n"
    "      --font FONT     the label's font: a standard PDF font (Helvetica,\n"
    "                      Helvetica-Bold, Times-Roman, Courier, ...: Latin-1\n"
    "                      only; Symbol: Greek and symbols; ZapfDingbats), an\n"
    "                      installed family as fc-match takes it\n"
    "                      (\"Noto Serif:bold\"), or a .ttf/.otf/.ttc file (FILE#N\n"
    "                      for face N), embedded as a subset; without it,\n"
    "                      Helvetica, or for other characters an installed font\n"
    "                      that has them all (named on standard error), those of\n"
    "                      {file} and of each document's {label} among them\n"
    "  -c, --color COLOR   R,G,B (each 0..255) or #RRGGBB (default black);\n"
    "                      --colour is the same option\n"
    "      --margin D      distance from the page's edges: D, or X,Y apart; points\n"
    "                      or a unit: 15mm, 2cm, 0.75in (default 3% of the shorter\n"
    "                      side, 12 to 36 points)\n"
    "      --opacity A     0 (invisible) to 1 (default)\n"
    "      --background COLOR  a box of this colour behind the label\n"
    "      --padding D     the box's room around the text (default 2 points)\n"
    "\n"
    "Pages:\n"
    "      --start N       the number of the first numbered page (default 1)\n"
    "      --pages LIST    number only these pages: 5, 1-3,7,10-z, z (the last\n"
    "                      page), r1 (counted from the end), -5, 10-, and :even or\n"
    "                      :odd after a range. The pages get --start, --start+1 ...\n"
    "                      in the order the list names them, not in document order:\n"
    "                      --pages 3,1 numbers page 3 as 1 and page 1 as 2, and\n"
    "                      --pages 1-z:even numbers pages 2, 4, 6 as 1, 2, 3\n"
    "                      ({page} prints the page's place in the document instead).\n"
    "                      Each --pages opens a rule: -f -p -s -c --start --margin\n"
    "                      --opacity --background --padding given after it are\n"
    "                      its own, given before the first --pages every rule's.\n"
    "                      Rules may not share a page; pages no rule names stay\n"
    "                      as they are\n"
    "      --skip N        leave the first N pages unnumbered (the rest start at 1,\n"
    "                      or at --start)\n"
    "      --page-labels   make the document's page labels (the page numbers a\n"
    "                      viewer shows) match the printed numbers\n"
    "\n"
    "Files:\n"
    "      --in-place      number each FILE in place (in a batch: let an output\n"
    "                      replace its own input)\n"
    "      --out-dir DIR   batch: number every INPUT into DIR under its own name\n"
    "      --parents       batch: write each INPUT under DIR at its path relative\n"
    "                      to the current folder (or to --base), making folders\n"
    "      --base DIR      with --parents: the folder the paths are taken from\n"
    "  -j, --jobs[=N]      batch: number N files at once (-j alone, or by default:\n"
    "                      as many as the CPUs this process may use)\n"
    "      --continue      batch: run the numbers on from file to file, in the\n"
    "                      order given, one file at a time; a failure stops the run\n"
    "      --log FILE      record each file to FILE as it is done (.json: an object\n"
    "                      a line; .csv: a header and a row a file): input, output,\n"
    "                      outcome (numbered, failed, skipped), pages, labelled,\n"
    "                      first and last number, cause, message and warnings\n"
    "      --strict        refuse a file with a page too small for a label (by\n"
    "                      default that page is left unlabelled, with a warning)\n"
    "      --rebuild       write a new file in the library's layout instead of\n"
    "                      adding the labels to the document as an update\n"
    "                      (encrypted files are refused then)\n"
    "      --password PW   the user or owner password of encrypted files (the\n"
    "                      standard security handler: RC4 40 to 128 bits, AES 128\n"
    "                      and 256 bits); files that open without a password need\n"
    "                      none. The output keeps the encryption, the passwords\n"
    "                      and the permissions; a file whose permissions forbid\n"
    "                      changes needs its owner password\n"
    "      --password-file FILE  the password on the first line of FILE (- for\n"
    "                      standard input)\n"
    "  -q, --quiet         do not print warnings\n"
    "  -h, --help          show this help and exit\n"
    "  -V, --version       show the version and exit\n"
    "\n"
    "Options may come before or after the file names, and long ones may be\n"
    "abbreviated; -- ends the options.\n"
    "Exit status: 0 when every file was numbered, 1 when any failed (or the log\n"
    "could not be written), 2 for a usage error (before any file is touched).\n"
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
    "  folimark --page-labels --skip 12 -f \"Page {n} of {count}\" thesis.pdf out.pdf\n"
    "      Page 1 of 99 ... Page 99 of 99 after 12 pages of front matter, and page\n"
    "      labels to match\n"
    "  folimark -p top-outside --pages 2-12 -f \"{n:roman}\" --pages 13- a.pdf b.pdf\n"
    "      no label on the cover, then i ... xi and 1, 2, 3 ... in the outer corners\n"
    "  folimark -p top-right -c 128,128,128 -s 10.5 --margin 2cm,15mm in.pdf out.pdf\n"
    "      top right, in grey, 10.5 pt, 2 cm from the side and 15 mm from the top\n"
    "  folimark --background \"#ffffff\" --padding 3 --opacity 0.8 scan.pdf out.pdf\n"
    "      on a white box, readable on dark scans\n"
    "  cat in.pdf | folimark - - > out.pdf\n"
    "      from standard input to standard output\n"
    "  folimark -j 4 --out-dir numbered/ scans/*.pdf\n"
    "      a batch on four threads\n"
    "  folimark --continue -f \"ABC-{n:06}\" --log bates.csv --out-dir prod/ *.pdf\n"
    "      Bates numbers ABC-000001 ... running on across the files, with a log\n"
    "  folimark --parents --log run.json --out-dir numbered/ scans/*/*.pdf\n"
    "      numbered/scans/... mirrors the folders; jq -r 'select(.cause ==\n"
    "      \"not_pdf\") | .input' run.json lists the files that are no PDF\n";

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

// Where a label stands: a position 0..5 and the side it keeps to.
struct placement {
    int position = 0;
    label_side side = label_side::given;
};

// The placement that s names (a name, or a position's number 0..5); nothing when s names
// none.
std::optional<placement> parse_position(std::string_view s) {
    static constexpr std::string_view names[6] = {"bottom-center", "bottom-right", "bottom-left",
                                                  "top-center",    "top-right",    "top-left"};
    for (int k = 0; k < 6; ++k)
        if (s == names[k]) return placement{k, label_side::given};
    if (s == "bottom-centre") return placement{0, label_side::given};
    if (s == "top-centre") return placement{3, label_side::given};
    if (s.size() == 1 && s[0] >= '0' && s[0] <= '5')
        return placement{s[0] - '0', label_side::given};
    static constexpr std::pair<std::string_view, placement> kFacing[] = {
        {"bottom-outside", {0, label_side::outside}},
        {"bottom-inside", {0, label_side::inside}},
        {"top-outside", {3, label_side::outside}},
        {"top-inside", {3, label_side::inside}},
    };
    for (const auto& [name, at] : kFacing)
        if (s == name) return at;
    return std::nullopt;
}

// The whole of s as a decimal number (digits with an optional fraction, no sign, no
// exponent); nothing when s is not one.
std::optional<double> parse_decimal(std::string_view s) {
    if (s.empty() || s.find_first_not_of("0123456789.") != std::string_view::npos)
        return std::nullopt;
    double v = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::fixed);
    if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

// A distance in points: a number, alone or followed by one of the units pt, mm, cm and in,
// at most kMaxLabelDistance points; nothing when s is not one.
std::optional<double> parse_distance(std::string_view s) {
    static constexpr std::pair<std::string_view, double> kUnits[] = {
        {"pt", 1}, {"mm", 72 / 25.4}, {"cm", 72 / 2.54}, {"in", 72}};
    double scale = 1;
    for (const auto& [unit, points] : kUnits)
        if (s.ends_with(unit)) {
            s.remove_suffix(unit.size());
            scale = points;
            break;
        }
    const std::optional<double> v = parse_decimal(s);
    if (!v || *v * scale > kMaxLabelDistance) return std::nullopt;
    return *v * scale;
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

// The look and numbering options of one rule, each as given (nothing where not given).
struct rule_options {
    std::optional<std::string> format;
    std::optional<placement> at;
    std::optional<double> size;
    std::optional<label_rgb> colour;
    std::optional<int> start;
    std::optional<double> margin_x, margin_y;
    std::optional<double> opacity;
    std::optional<label_rgb> background;
    std::optional<double> padding;
};

// One --pages rule: its list, as given and as read, and the options given after it.
struct page_rule {
    std::string text;
    std::vector<page_span> list;
    rule_options set;
};

// What the labels' font is chosen for: the characters the labels hold that are known before
// any file is read.
struct font_need {
    std::u32string own;                // the formats' own characters
    std::vector<std::u32string> names; // each input's name's, where a format draws {file}
    std::u32string all;                // both, sorted, each once
};

struct options {
    rule_options common;          // given before the first --pages: every rule's
    std::vector<page_rule> rules; // one per --pages, in order
    std::optional<int> skip;
    std::optional<std::string> out_dir;
    std::optional<int> jobs; // 0: as many as the CPUs this process may use
    bool in_place = false;
    bool quiet = false;
    bool rebuild = false;
    bool first_page_left = false;
    bool page_labels = false;
    bool run_on = false;                          // --continue
    std::optional<std::string> log;               // --log
    bool strict = false;                          // --strict
    bool parents = false;                         // --parents
    std::optional<std::string> base;              // --base
    std::optional<std::string> font;              // --font
    std::optional<std::string> password;          // --password
    std::optional<std::string> password_file;     // --password-file
    font_need need;                               // what the labels' font is chosen for
    font_choice chosen;                           // the labels' font, unless font_later
    bool font_later = false;                      // the font is chosen while the input is read
    std::shared_future<font_choice> pending_font; // that choice, being made
    std::vector<std::string> files;
};

// The options of rule k (or of the only look when o has no rule): the rule's own over those
// given before the first --pages.
rule_options rule_set(const options& o, size_t k) {
    rule_options r = o.common;
    if (k >= o.rules.size()) return r;
    const rule_options& own = o.rules[k].set;
    const auto over = [](auto& into, const auto& from) {
        if (from) into = from;
    };
    over(r.format, own.format);
    over(r.at, own.at);
    over(r.size, own.size);
    over(r.colour, own.colour);
    over(r.start, own.start);
    over(r.margin_x, own.margin_x);
    over(r.margin_y, own.margin_y);
    over(r.opacity, own.opacity);
    over(r.background, own.background);
    over(r.padding, own.padding);
    return r;
}

// The label look that rule options r give, in the tool's format syntax.
label_look look_of(const rule_options& r) {
    label_look look;
    look.syntax = label_syntax::full;
    if (r.format) look.format = *r.format;
    const placement at = r.at.value_or(placement{});
    look.position = at.position;
    look.side = at.side;
    look.font_size = r.size.value_or(kDefaultLabelSize);
    const label_rgb c = r.colour.value_or(label_rgb{});
    look.r = c.r, look.g = c.g, look.b = c.b;
    look.margin_x = r.margin_x.value_or(-1);
    look.margin_y = r.margin_y.value_or(-1);
    look.opacity = r.opacity.value_or(1);
    look.background = r.background;
    look.padding = r.padding.value_or(kDefaultBoxPadding);
    return look;
}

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
constexpr const char* kPositionNames =
    "bottom-center, bottom-right, bottom-left, top-center, top-right, top-left, 0..5, "
    "bottom-outside, bottom-inside, top-outside or top-inside";

// The label format's fault in the words of the command line; "" when it has none.
// (The label's characters are checked against its font by choose_label_font.)
std::string format_fault(const char* format) {
    const label_check c = check_label_format(format, label_syntax::full, true);
    switch (c.fault) {
    case label_fault::none:
    case label_fault::unshowable:
        break;
    case label_fault::unknown_placeholder:
        return "unknown placeholder '" + c.text +
               "' in the label format (known: {n}, {total}, {page}, {label}, {count}, "
               "{last}, {file}, styles {n:roman}, {n:ROMAN}, {n:alpha}, {n:ALPHA}, {n:06}, "
               "and {{ and {})";
    }
    return "";
}

// A colour option's value, exiting with a usage error that names the option when it is
// none.
label_rgb colour_value(const std::string& option, const std::string& shown) {
    int rgb[3] = {0, 0, 0};
    if (!parse_color(shown, rgb))
        usage_error("bad " + option + " '" + shown + "' (use R,G,B with each 0..255, or #RRGGBB)");
    return {rgb[0], rgb[1], rgb[2]};
}

// A distance option's value, exiting with a usage error that names the option when it is
// none.
double distance_value(const std::string& option, std::string_view value) {
    const std::optional<double> d = parse_distance(value);
    if (!d)
        usage_error("bad " + option + " '" + std::string(value) +
                    "' (use points, or a number with pt, mm, cm or in, such as 15mm)");
    return *d;
}

// What {file} stands for with input `in`: its file name without ".pdf" (any case).
std::string file_stem(const std::string& in) {
    if (in == "-") return "";
    std::string name = std::filesystem::path(in).filename().string();
    if (name.size() > 4) {
        std::string ending = name.substr(name.size() - 4);
        for (char& ch : ending)
            ch = char(std::tolower(static_cast<unsigned char>(ch)));
        if (ending == ".pdf") name.resize(name.size() - 4);
    }
    return name;
}

// The inputs o's files name: each of them for a batch or in place, else the first.
std::span<const std::string> inputs_of(const options& o) {
    const std::span<const std::string> files(o.files);
    return o.out_dir || o.in_place ? files : files.first(std::min<size_t>(files.size(), 1));
}

// The font need of o's rules and inputs. Throws std::bad_alloc.
font_need font_need_of(const options& o) {
    font_need need;
    bool file_text = false;
    for (size_t k = 0; k < std::max<size_t>(o.rules.size(), 1); ++k) {
        const label_look look = look_of(rule_set(o, k));
        need.own += label_characters(look);
        file_text = file_text || label_text_placeholders(look).file;
    }
    need.all = need.own;
    for (const std::string& in : file_text ? inputs_of(o) : std::span<const std::string>()) {
        std::u32string name = text_characters(file_stem(in));
        need.all += name;
        need.names.push_back(std::move(name));
    }
    std::sort(need.all.begin(), need.all.end());
    need.all.erase(std::unique(need.all.begin(), need.all.end()), need.all.end());
    return need;
}

// True when choosing the font for need asks fontconfig or reads a font file, rather than
// settling at once on a standard font.
bool font_search(const options& o, const font_need& need) {
    if (o.font) return !find_standard_font(*o.font);
    return std::any_of(need.all.begin(), need.all.end(),
                       [](char32_t c) { return winansi_code(c) == '?' && c != '?'; });
}

// The labels' font for o's need (choose_label_font), with a fault that says where a
// character the font lacks comes from. Thread-safe; throws std::bad_alloc.
font_choice choose_font(const options& o, const font_need& need) {
    font_choice chosen = choose_label_font(o.font, need.all);
    if (chosen.fault.empty() || !chosen.missing ||
        need.own.find(chosen.missing) != std::u32string::npos)
        return chosen;
    for (size_t k = 0; k < need.names.size(); ++k)
        if (need.names[k].find(chosen.missing) != std::u32string::npos) {
            chosen.fault +=
                "; the character is in the name of " + inputs_of(o)[k] + ", which {file} draws";
            break;
        }
    return chosen;
}

// Takes the font chosen for o: exits with a usage error for its fault, else prints its note
// (unless o is quiet).
void take_font(const options& o, const font_choice& chosen) {
    if (!chosen.fault.empty()) usage_error(chosen.fault);
    if (!chosen.note.empty() && !o.quiet)
        std::fprintf(stderr, "folimark: %s\n", chosen.note.c_str());
}

// Checks what o holds once every option is read, exiting with a usage error for a
// combination the tool refuses.
void check_options(options& o) {
    for (size_t k = 0; k < std::max<size_t>(o.rules.size(), 1); ++k) {
        const std::optional<std::string> format = rule_set(o, k).format;
        if (const std::string fault = format_fault(format ? format->c_str() : nullptr);
            !fault.empty())
            usage_error(fault);
    }
    o.need = font_need_of(o);
    // One file without a log has its font found while its input is read (run_single); a
    // batch, or a run with a log, has it settled before any file is read or written.
    o.font_later = !o.out_dir && !o.in_place && !o.log && font_search(o, o.need);
    if (!o.font_later) {
        o.chosen = choose_font(o, o.need);
        take_font(o, o.chosen);
    }
    if (!o.rules.empty() && o.skip) usage_error("--pages and --skip exclude each other");
    for (const auto& [given, name] : {std::pair{o.run_on, "--continue"}, {o.parents, "--parents"}})
        if (given && !o.out_dir)
            usage_error(std::string(name) + " applies only to a batch (--out-dir DIR)");
    if (o.base && !o.parents) usage_error("--base applies only with --parents");
    if (o.run_on && o.rules.size() > 1)
        usage_error("--continue runs one rule's numbers on; give at most one --pages");
    if (o.log && !o.log->ends_with(".csv") && !o.log->ends_with(".json"))
        usage_error("--log FILE must end in .csv or .json, not '" + *o.log + "'");
    if (o.password && o.password_file)
        usage_error("--password and --password-file exclude each other");
    if ((o.password || o.password_file) && o.rebuild)
        usage_error("--rebuild does not number encrypted files; --password applies without it");
}

// The password that the first line of --password-file FILE holds (standard input for "-"),
// without its end of line, at most kMaxPasswordInput bytes of it; exits with a usage error
// when the file cannot be read. Never printed.
std::string read_password_file(const std::string& path) {
    FILE* f = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
    if (!f) usage_error("cannot read --password-file " + path + ": " + std::strerror(errno));
    std::string line;
    for (int c; line.size() < kMaxPasswordInput && (c = std::fgetc(f)) != EOF && c != '\n';)
        line += char(c);
    const bool failed = std::ferror(f) != 0;
    if (f != stdin) std::fclose(f);
    if (failed) usage_error("cannot read --password-file " + path);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// Reads the command line into o, exiting for help, version and usage errors. Options are
// read by getopt_long: short ones combined or with attached values, long ones abbreviated
// or with "=value", options after file names (it permutes them), and "--" ends them. A
// look option given after a --pages belongs to that rule, one given before the first to
// every rule.
void parse_args(int argc, char** argv, options& o) {
    enum long_only {
        kStart = 256,
        kPages,
        kSkip,
        kOutDir,
        kInPlace,
        kRebuild,
        kMargin,
        kOpacity,
        kBackground,
        kPadding,
        kFirstPageLeft,
        kPageLabels,
        kContinue,
        kLog,
        kStrict,
        kParents,
        kBase,
        kFont,
        kPassword,
        kPasswordFile,
    };
    static const ::option kLong[] = {
        {"format", required_argument, nullptr, 'f'},
        {"position", required_argument, nullptr, 'p'},
        {"size", required_argument, nullptr, 's'},
        {"color", required_argument, nullptr, 'c'},
        {"colour", required_argument, nullptr, 'c'},
        {"start", required_argument, nullptr, kStart},
        {"pages", required_argument, nullptr, kPages},
        {"skip", required_argument, nullptr, kSkip},
        {"margin", required_argument, nullptr, kMargin},
        {"opacity", required_argument, nullptr, kOpacity},
        {"background", required_argument, nullptr, kBackground},
        {"padding", required_argument, nullptr, kPadding},
        {"first-page-left", no_argument, nullptr, kFirstPageLeft},
        {"page-labels", no_argument, nullptr, kPageLabels},
        {"out-dir", required_argument, nullptr, kOutDir},
        {"jobs", optional_argument, nullptr, 'j'},
        {"continue", no_argument, nullptr, kContinue},
        {"log", required_argument, nullptr, kLog},
        {"strict", no_argument, nullptr, kStrict},
        {"parents", no_argument, nullptr, kParents},
        {"base", required_argument, nullptr, kBase},
        {"font", required_argument, nullptr, kFont},
        {"password", required_argument, nullptr, kPassword},
        {"password-file", required_argument, nullptr, kPasswordFile},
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
        rule_options& rule = o.rules.empty() ? o.common : o.rules.back().set;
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
        case kFirstPageLeft:
            o.first_page_left = true;
            break;
        case kPageLabels:
            o.page_labels = true;
            break;
        case kContinue:
            o.run_on = true;
            break;
        case kLog:
            if (value.empty()) usage_error("--log needs a file name");
            o.log = shown;
            break;
        case kStrict:
            o.strict = true;
            break;
        case kParents:
            o.parents = true;
            break;
        case kBase:
            if (value.empty()) usage_error("--base needs a directory name");
            o.base = shown;
            break;
        case 'f':
            rule.format = shown;
            break;
        case 'p': {
            auto p = parse_position(value);
            if (!p) usage_error("bad position '" + shown + "' (use " + kPositionNames + ")");
            rule.at = *p;
            break;
        }
        case kFont:
            o.font = shown;
            break;
        case 's': {
            auto v = parse_decimal(value);
            if (!v || *v < 1 || *v > kMaxLabelSize)
                usage_error("font size must be a number from 1 to 300 (such as 10.5), not '" +
                            shown + "'");
            rule.size = *v;
            break;
        }
        case 'c':
            rule.colour = colour_value("color", shown);
            break;
        case kBackground:
            rule.background = colour_value("--background", shown);
            break;
        case kMargin: {
            const size_t comma = value.find(',');
            rule.margin_x = distance_value("--margin", value.substr(0, comma));
            rule.margin_y = comma == std::string_view::npos
                                ? *rule.margin_x
                                : distance_value("--margin", value.substr(comma + 1));
            break;
        }
        case kPadding:
            rule.padding = distance_value("--padding", value);
            break;
        case kOpacity: {
            auto v = parse_decimal(value);
            if (!v || *v > 1)
                usage_error("opacity must be a number from 0 to 1, not '" + shown + "'");
            rule.opacity = *v;
            break;
        }
        case kStart: {
            auto v = parse_int(value);
            if (!v) usage_error("bad start number '" + shown + "'");
            rule.start = *v;
            break;
        }
        case kPages: {
            auto list = parse_page_list(value);
            if (!list)
                usage_error("bad page list '" + shown +
                            "' (use pages and ranges such as 1-3,7,10-z, r1 or 2-z:even)");
            o.rules.push_back({shown, std::move(*list), {}});
            break;
        }
        case kSkip: {
            auto v = parse_int(value);
            if (!v || *v < 0 || *v == INT_MAX) usage_error("bad skip count '" + shown + "'");
            o.skip = *v;
            break;
        }
        case kPassword:
            o.password = shown;
            break;
        case kPasswordFile:
            if (value.empty())
                usage_error("--password-file needs a file name (- for standard input)");
            o.password_file = shown;
            break;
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
    check_options(o);
    if (o.password_file) {
        if (*o.password_file == "-" &&
            std::find(o.files.begin(), o.files.end(), "-") != o.files.end())
            usage_error("--password-file - and INPUT - cannot both read standard input");
        o.password = read_password_file(*o.password_file);
    }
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

// The job that o asks for, from f.in to f.out; a batch that runs its numbers on gives the
// number its first labelled page gets in run_on_start.
job make_job(const options& o, const file_pair& f,
             std::optional<int64_t> run_on_start = std::nullopt) {
    job j;
    j.input = shown_in(f.in);
    if (f.in == "-") j.input_fd = STDIN_FILENO;
    j.output = shown_out(f.out);
    if (f.out == "-") {
        j.mode = output_mode::descriptor;
        j.output_fd = STDOUT_FILENO;
    }
    j.layout = o.rebuild ? output_layout::rebuild : output_layout::update;
    j.password = o.password.value_or("");
    j.first_page_left = o.first_page_left;
    j.page_labels = o.page_labels;
    j.leave_small_pages = !o.strict;
    j.file_name = file_stem(f.in);
    j.font = {o.chosen.face, !o.font, true, o.pending_font};
    if (o.rules.size() > 1) {
        for (size_t k = 0; k < o.rules.size(); ++k) {
            const rule_options set = rule_set(o, k);
            j.sections.push_back({look_of(set), o.rules[k].list, set.start.value_or(1)});
        }
        return j;
    }
    const rule_options set = rule_set(o, 0);
    j.look = look_of(set);
    j.start = run_on_start.value_or(set.start.value_or(1));
    if (!o.rules.empty()) {
        const std::vector<page_span>& list = o.rules[0].list;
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
    switch (f.code) {
    case fail_code::needs_password:
        return "needs a password: give it with --password or --password-file";
    case fail_code::wrong_password:
        return "the password is wrong (neither the user nor the owner password)";
    case fail_code::encryption_unsupported:
        return "its encryption is not supported: " + f.encryption;
    case fail_code::encryption_damaged:
        return "its encryption dictionary is damaged: " + f.encryption;
    case fail_code::not_permitted:
        return "its permissions do not allow changing it: give the owner password with "
               "--password or --password-file";
    default:
        break;
    }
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
    case fail_code::empty_range: {
        std::string lists;
        for (const page_rule& rule : o.rules)
            lists += (lists.empty() ? "--pages " : " and --pages ") + rule.text;
        return lists + (o.rules.size() > 1 ? " select no page " : " selects no page ") + doc_pages;
    }
    case fail_code::overlapping_rules:
        return "--pages rules overlap: " + page +
               " is in more than one (each page may "
               "follow one rule)";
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

// What became of one file: numbered, failed, or skipped (a batch whose numbers run on
// stopped before it).
enum class file_outcome { numbered, failed, skipped };

// What numbering one file came to: its outcome and message ("" when numbered, else "FILE:
// reason" with the file the failure concerns), the failure's cause and whether it is the
// command line's (rules that overlap), the job's warnings as it gave them (notes) and as
// printed ("FILE: warning: ..." each, none when o asks for quiet), the document's page
// count, the pages labelled and the smallest and largest number printed.
struct result {
    file_outcome outcome = file_outcome::numbered;
    std::string message;
    fail_code cause = fail_code::none;
    bool usage = false;
    std::vector<std::string> notes;
    std::vector<std::string> warnings;
    int64_t pages = 0;
    int64_t first = 0, last = 0, labelled = 0;
};

void write_err(const std::string& s) {
    std::fwrite(s.data(), 1, s.size(), stderr);
}

// Numbers one file. The library replaces an existing output only once the new file is
// complete, so an output that is its own input is safe to write in place.
result number_one(const options& o, const file_pair& fp,
                  std::optional<int64_t> run_on_start = std::nullopt) {
    report rep;
    failure f;
    result res;
    const bool ok = number(make_job(o, fp, run_on_start), rep, f) == outcome::numbered;
    res.pages = rep.pages;
    res.first = rep.first_number;
    res.last = rep.last_number;
    res.labelled = rep.labelled;
    const std::string in = shown_in(fp.in);
    if (!o.quiet)
        for (const std::string& w : rep.warnings)
            res.warnings.push_back(in + ": warning: " + w);
    res.notes = std::move(rep.warnings);
    if (!ok) {
        res.outcome = file_outcome::failed;
        res.message = (f.path == fail_path::output ? shown_out(fp.out) : in) + ": " +
                      reason(o, f, rep.pages, in);
        res.cause = f.code;
        res.usage = f.code == fail_code::overlapping_rules;
    }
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

// Where --parents puts input `in` under the output directory: its path relative to base
// (absolute and lexically normal), taken lexically. Exits with a usage error when `in` does
// not lie below base.
std::string path_below(const options& o, const std::string& in, const std::filesystem::path& base) {
    const std::filesystem::path rel =
        std::filesystem::absolute(in).lexically_normal().lexically_relative(base);
    if (rel.empty() || rel == "." || *rel.begin() == "..")
        usage_error("INPUT " + in + " is not below " +
                    (o.base ? "--base " + *o.base : std::string("the current folder")) +
                    ", so --parents has no path for it");
    return rel.string();
}

// Checks a batch before anything is written: every input has a file name, no two would
// write one output (with --parents: one path below the output directory; else: one file
// name), and no output would replace an input (its own only with --in-place). Exits with
// a usage error otherwise; returns the jobs.
std::vector<file_pair> plan_batch(const options& o) {
    namespace fs = std::filesystem;
    std::vector<file_pair> jobs;
    std::map<std::string, std::string> by_name;
    std::map<std::pair<dev_t, ino_t>, size_t> inputs;
    fs::path base = fs::absolute(o.base.value_or(".")).lexically_normal();
    if (!base.has_filename()) base = base.parent_path();
    for (const std::string& in : o.files) {
        const std::string name = fs::path(in).filename().string();
        if (name.empty() || name == "." || name == "..")
            usage_error("INPUT has no file name: " + in);
        const std::string at = o.parents ? path_below(o, in, base) : name;
        const std::string out = (fs::path(*o.out_dir) / at).string();
        auto [it, fresh] = by_name.emplace(at, in);
        if (!fresh && it->second == in) usage_error("INPUT given twice: " + in);
        if (!fresh && o.parents)
            usage_error("two inputs would write " + out + ": " + it->second + " and " + in);
        if (!fresh)
            usage_error("two inputs have the file name " + name + ": " + it->second + " and " + in +
                        " (--parents keeps their folders apart)");
        if (auto id = file_id(in)) inputs.emplace(*id, jobs.size());
        jobs.push_back({in, out});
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

// Text as a CSV field: quoted, with its quotes doubled, when it holds a comma, a quote or
// an end of line.
std::string csv_field(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string q = "\"";
    for (char ch : text)
        q += ch == '"' ? std::string("\"\"") : std::string(1, ch);
    return q + "\"";
}

// The length (1 to 4) of the well-formed UTF-8 sequence that starts at s[i]; 0 when none
// does (a stray continuation byte, a sequence cut short, an overlong form, a surrogate, a
// code point past U+10FFFF).
size_t utf8_length(std::string_view s, size_t i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) return 1;
    size_t n = 0;
    uint32_t cp = 0;
    if (c >= 0xc2 && c <= 0xdf) {
        n = 2, cp = c & 0x1fu;
    } else if ((c & 0xf0) == 0xe0) {
        n = 3, cp = c & 0x0fu;
    } else if (c >= 0xf0 && c <= 0xf4) {
        n = 4, cp = c & 0x07u;
    } else {
        return 0;
    }
    if (s.size() - i < n) return 0;
    for (size_t k = 1; k < n; ++k) {
        const unsigned char d = static_cast<unsigned char>(s[i + k]);
        if ((d & 0xc0) != 0x80) return 0;
        cp = cp << 6 | (d & 0x3fu);
    }
    static constexpr uint32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
    return n;
}

// Text as a JSON string: quotes and backslashes escaped, control characters (and DEL) as
// \u00XX, well-formed UTF-8 as it is, and each byte of anything else (a file name is any
// bytes) as U+FFFD.
std::string json_string(std::string_view text) {
    std::string q = "\"";
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const size_t n = utf8_length(text, i);
        if (c == '"' || c == '\\') {
            q += '\\';
            q += char(c);
        } else if (c < 0x20 || c == 0x7f) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            q += esc;
        } else if (n == 0) {
            q += "\\ufffd";
        } else {
            q.append(text.substr(i, n));
        }
        i += n ? n : 1;
    }
    return q + "\"";
}

// The words the log gives each outcome, in file_outcome's order.
constexpr const char* kOutcomeNames[] = {"numbered", "failed", "skipped"};
// The log's fields, in order: CSV's header, JSON's keys.
constexpr const char* kLogFields[] = {"input", "output", "outcome", "pages",   "labelled",
                                      "first", "last",   "cause",   "message", "warnings"};

// The log of a run (--log FILE): a record of each file, written and flushed as each file is
// done, so that a run cut short leaves the records so far. A file ending in .json gets one
// JSON object a line, any other (.csv) a header line and a row a file.
class run_log {
  public:
    // Opens (creates or truncates) path and writes the CSV header; exits with a usage error
    // when the file cannot be written.
    explicit run_log(const std::string& path)
        : path_(path), json_(path.ends_with(".json")), f_(std::fopen(path.c_str(), "we")) {
        std::string header;
        for (const char* field : kLogFields)
            header += std::string(header.empty() ? "" : ",") + field;
        if (!f_ || (!json_ && !put(header + "\n")))
            usage_error("cannot write the log " + path + ": " + std::strerror(errno));
    }
    run_log(const run_log&) = delete;
    run_log& operator=(const run_log&) = delete;
    ~run_log() {
        if (f_) std::fclose(f_);
    }

    // Records what numbering fp came to (r), at once. Safe to call from several threads.
    void add(const file_pair& fp, const result& r) {
        const std::string line = record(fp, r);
        std::lock_guard lock(m_);
        if (!error_ && !put(line)) error_ = errno ? errno : EIO;
    }

    // Closes the log: true when every record was written whole, else false with the reason
    // printed.
    bool close() {
        const bool closed = std::fclose(f_) == 0;
        f_ = nullptr;
        if (!closed && !error_) error_ = errno ? errno : EIO;
        if (error_)
            write_err("folimark: " + path_ + ": cannot write the log: " + std::strerror(error_) +
                      "\n");
        return !error_;
    }

  private:
    // Writes line and flushes it to the file; false when either fails.
    bool put(const std::string& line) {
        return std::fwrite(line.data(), 1, line.size(), f_) == line.size() && std::fflush(f_) == 0;
    }

    // The record of fp as one line: the fields of kLogFields, in order. Values a file's
    // outcome lacks (the pages of a file that did not load, the numbers of one not numbered,
    // the cause of a success) are null in JSON and empty in CSV; warnings are a JSON array,
    // and one CSV field with a line feed between warnings.
    std::string record(const file_pair& fp, const result& r) const {
        const bool numbered = r.outcome == file_outcome::numbered;
        const auto count = [&](int64_t v, bool known) { return known ? std::to_string(v) : ""; };
        const std::string values[] = {
            fp.in,
            fp.out,
            kOutcomeNames[size_t(r.outcome)],
            count(r.pages, r.pages > 0),
            count(r.labelled, numbered),
            count(r.first, numbered && r.labelled),
            count(r.last, numbered && r.labelled),
            r.outcome == file_outcome::failed ? fail_code_name(r.cause) : "",
            r.message,
        };
        static_assert(std::size(values) + 1 == std::size(kLogFields));
        // The numbers, unquoted in JSON: pages, labelled, first and last.
        static constexpr bool kNumeric[] = {false, false, false, true, true,
                                            true,  true,  false, false};
        std::string line;
        for (size_t k = 0; k < std::size(values); ++k) {
            const std::string& v = values[k];
            if (!json_) {
                line += csv_field(v) + ',';
                continue;
            }
            line += std::string(k ? ", \"" : "{\"") + kLogFields[k] + "\": ";
            line += v.empty() && k >= 2 ? "null" : kNumeric[k] ? v : json_string(v);
        }
        std::string warnings;
        for (const std::string& w : r.notes)
            warnings += json_ ? (warnings.empty() ? "" : ", ") + json_string(w)
                              : (warnings.empty() ? "" : "\n") + w;
        return json_ ? line + ", \"warnings\": [" + warnings + "]}\n"
                     : line + csv_field(warnings) + "\n";
    }

    const std::string path_;
    const bool json_;
    FILE* f_;
    std::mutex m_;
    int error_ = 0; // the first failed write's error number
};

// The log o asks for, open; none when it asks for none. Exits with a usage error when the
// log cannot be written.
std::unique_ptr<run_log> open_log(const options& o) {
    return o.log ? std::make_unique<run_log>(*o.log) : nullptr;
}

// Closes log (when there is one) once the run is over; returns status, or kExitLibrary
// when the log could not be written whole.
int close_log(run_log* log, int status) {
    return log && !log->close() ? kExitLibrary : status;
}

// Numbers one file of a batch into fp.out, making the output's folder first under --parents.
result number_in_batch(const options& o, const file_pair& fp, std::optional<int64_t> run_on_start) {
    namespace fs = std::filesystem;
    if (o.parents) {
        const fs::path dir = fs::path(fp.out).parent_path();
        std::error_code ec;
        // Another thread may make the same folder meanwhile.
        if (!fs::create_directories(dir, ec) && ec && !fs::is_directory(dir)) {
            result r;
            r.outcome = file_outcome::failed;
            r.cause = fail_code::cannot_write;
            r.message = dir.string() + ": cannot create directory: " + ec.message();
            return r;
        }
    }
    return number_one(o, fp, run_on_start);
}

// Numbers the batch on o.jobs threads, showing progress on standard error; returns the
// exit status.
int run_batch(const options& o) {
    namespace fs = std::filesystem;
    std::vector<file_pair> jobs = plan_batch(o);
    const std::string& dir = *o.out_dir;
    std::error_code ec;
    if (fs::exists(dir, ec) && !fs::is_directory(dir, ec))
        usage_error("--out-dir " + dir + " is not a directory");
    const std::unique_ptr<run_log> log = open_log(o);
    if (!fs::create_directories(dir, ec) && ec) {
        std::fprintf(stderr, "folimark: cannot create directory %s: %s\n", dir.c_str(),
                     ec.message().c_str());
        return close_log(log.get(), kExitLibrary);
    }

    const size_t total = jobs.size();
    size_t threads = o.jobs && *o.jobs > 0 ? size_t(*o.jobs) : size_t(usable_cpus());
    // Numbers that run on are known only once the file before is numbered.
    if (threads > total || o.run_on) threads = o.run_on ? 1 : total;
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
    size_t left = 0;                    // files a failure kept from numbers that run on
    std::optional<int64_t> run_on_from; // the number the next file starts from
    int64_t pages = 0;                  // pages of the files numbered so far
    std::string at_work;                // the file most recently started

    auto worker = [&] {
        for (size_t k; (k = next.fetch_add(1)) < total;) {
            {
                std::lock_guard lock(m);
                at_work = jobs[k].in;
            }
            cv.notify_one();
            result res = number_in_batch(o, jobs[k], run_on_from);
            if (log) log->add(jobs[k], res);
            std::string& msg = res.message;
            const int64_t n = msg.empty() ? res.pages : 0;
            std::lock_guard lock(m);
            ++done;
            pages += n;
            if (!msg.empty()) ++failed;
            if (o.run_on && msg.empty())
                run_on_from = res.last == INT64_MAX ? res.last : res.last + 1;
            if (o.run_on && !msg.empty()) {
                // A gap would break the run: the files after this one are left alone.
                left = total - done;
                next.store(total);
            }
            if (!tty) {
                const std::string count =
                    "[" + std::to_string(done) + "/" + std::to_string(total) + "] ";
                write_err(msg.empty() ? count + "numbered " + jobs[k].in + " -> " + jobs[k].out +
                                            " (" + pages_count(n) + ")\n"
                                      : count + "failed: " + msg + "\n");
            }
            warnings[k] = std::move(res.warnings);
            failures[k] = msg;
            cv.notify_one();
        }
    };
    // On a terminal the lock is taken before the workers start, so the first frame
    // ("[0/N done]") is drawn however fast they are.
    std::unique_lock lock(m, std::defer_lock);
    if (tty) lock.lock();
    std::vector<std::thread> pool;
    try {
        pool.reserve(threads);
        for (size_t t = 0; t < threads; ++t)
            pool.emplace_back(worker);
    } catch (const std::exception&) {
        // No memory or no thread for more: the workers that started take every file.
    }
    if (pool.empty()) {
        // Without any, this thread numbers the files itself, then draws the last frame.
        if (tty) lock.unlock();
        worker();
        if (tty) lock.lock();
    }

    if (tty) {
        const size_t columns = size_t(terminal_columns());
        while (true) {
            std::string line = "[" + std::to_string(done) + "/" + std::to_string(total) + " done";
            if (failed) line += ", " + std::to_string(failed) + " failed";
            line += ", " + std::to_string(pages) + " pages] " + seconds_text(elapsed());
            if (done + left < total && !at_work.empty()) {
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
            if (done + left == total) break;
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
    if (left > 0) {
        const size_t at = total - left - 1;
        result skipped;
        skipped.outcome = file_outcome::skipped;
        skipped.message = "not numbered: the run stopped at " + jobs[at].in +
                          ", which failed, so that the numbers stay gapless";
        for (size_t k = at + 1; log && k < total; ++k)
            log->add(jobs[k], skipped);
        write_err("folimark: --continue stops at " + jobs[at].in + ": " + std::to_string(left) +
                  (left == 1 ? " file after it is" : " files after it are") +
                  " not numbered, so that the numbers stay gapless" +
                  (run_on_from ? "; the numbering ends at " + std::to_string(*run_on_from - 1)
                               : std::string()) +
                  "\n");
    }
    const int status = close_log(log.get(), failed ? kExitLibrary : 0);
    write_err("folimark: numbered " + std::to_string(total - failed - left) + ", failed " +
              std::to_string(failed) + (left ? ", not numbered " + std::to_string(left) : "") +
              ", " + pages_count(pages) + ", " + seconds_text(elapsed()) + "\n");
    return status;
}

// Records what numbering fp came to in log (when there is one) and prints it; returns its
// exit status.
int tell(run_log* log, const file_pair& fp, const result& res) {
    if (log) log->add(fp, res);
    for (const std::string& w : res.warnings)
        write_err("folimark: " + w + "\n");
    if (res.message.empty()) return 0;
    if (res.usage) usage_error(res.message);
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
    const std::unique_ptr<run_log> log = open_log(o);
    if (!o.font_later) {
        const int status = tell(log.get(), j, number_one(o, j));
        return close_log(log.get(), status);
    }
    // fontconfig's start and search take as long as reading a large input: the font is
    // chosen on a side thread meanwhile, and the job waits for it once it needs the font.
    // The choice's fault comes before the job's own (as when the font is chosen first).
    font_choice chosen;
    result res;
    {
        options later = o;
        std::packaged_task<font_choice()> task([&o] { return choose_font(o, o.need); });
        later.pending_font = task.get_future().share();
        std::jthread beside = run_beside([&task] { task(); });
        res = number_one(later, j);
        if (beside.joinable()) beside.join();
        chosen = later.pending_font.get();
    }
    take_font(o, chosen);
    return tell(log.get(), j, res);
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
    const std::unique_ptr<run_log> log = open_log(o);
    int status = 0;
    for (const std::string* f : todo) {
        const file_pair fp{*f, *f};
        if (tell(log.get(), fp, number_one(o, fp)) != 0) status = kExitLibrary;
    }
    return close_log(log.get(), status);
}

} // namespace

int main(int argc, char** argv) {
    options o;
    parse_args(argc, argv, o);
    if (o.out_dir) return run_batch(o);
    return o.in_place ? run_in_place(o) : run_single(o);
}
