// folimark_cli.cpp - the folimark command-line tool: numbers the pages of a PDF file.
#include "folimark.h"

#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace {

#ifndef FOLIMARK_VERSION
#define FOLIMARK_VERSION "unknown"
#endif

constexpr const char* kUsage =
    "usage: folimark [options] INPUT OUTPUT\n"
    "  -f, --format TEXT    label format: {n} the page's number, {total} the page count; "
    "default {n}\n"
    "  -p, --position POS   bottom-center (default), bottom-right, bottom-left, top-center,\n"
    "                       top-right, top-left, or 0..5\n"
    "  -s, --size PT        font size in points (default 12)\n"
    "  -c, --color COLOR    R,G,B (each 0..255) or #RRGGBB (default black)\n"
    "      --start N        label number of the first numbered page (default 1)\n"
    "      --pages A-B      number only pages A to B, 1-based inclusive (\"A-\" runs to the "
    "last page)\n"
    "      --skip N         leave the first N pages unnumbered (with --start, the rest start "
    "at that number)\n"
    "  -h, --help           show this help and exit\n"
    "  -V, --version        show the version and exit\n";

constexpr int kExitLibrary = 1;
constexpr int kExitUsage = 2;
constexpr int kMaxFontSize = 300;

// Exits with a usage error: the reason on one line, then the usage, on standard error.
[[noreturn]] void usage_error(const std::string& reason) {
    std::fprintf(stderr, "folimark: %s\n%s", reason.c_str(), kUsage);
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

std::optional<int> parse_position(std::string_view s) {
    static constexpr std::string_view names[6] = {"bottom-center", "bottom-right",
                                                  "bottom-left",   "top-center",
                                                  "top-right",     "top-left"};
    for (int k = 0; k < 6; ++k)
        if (s == names[k]) return k;
    if (s == "bottom-centre") return 0;
    if (s == "top-centre") return 3;
    if (s.size() == 1 && s[0] >= '0' && s[0] <= '5') return s[0] - '0';
    return std::nullopt;
}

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
        while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
        while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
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
    std::optional<int> skip;
    const char* files[2] = {nullptr, nullptr};
    int file_count = 0;
};

// Reads the command line into o, exiting for help, version and usage errors.
void parse_args(int argc, char** argv, options& o) {
    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (options_done || arg.size() < 2 || arg[0] != '-') {
            if (o.file_count == 2) usage_error("too many file names: " + std::string(arg));
            o.files[o.file_count++] = argv[i];
            continue;
        }
        if (arg == "--") {
            options_done = true;
            continue;
        }
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        }
        if (arg == "-V" || arg == "--version") {
            std::printf("folimark %s\n", FOLIMARK_VERSION);
            std::exit(0);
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
            {"-f", "--format"}, {"-p", "--position"}, {"-s", "--size"}, {"-c", "--color"},
            {"", "--start"},    {"", "--pages"},      {"", "--skip"}};
        std::string_view key;
        for (const auto& v : valued)
            if ((!v[0].empty() && name == v[0]) || name == v[1]) key = v[1];
        if (key.empty()) usage_error("unknown option " + std::string(arg));
        if (!has_value) {
            if (name.substr(0, 2) != "--" && arg.size() > 2) usage_error("unknown option " + std::string(arg));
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
        } else if (key == "--skip") {
            auto s = parse_int(value);
            if (!s || *s < 0 || *s == INT_MAX) usage_error("bad skip count '" + shown + "'");
            o.skip = *s;
        }
    }
    if (o.pages && o.skip) usage_error("--pages and --skip exclude each other");
    if (o.file_count < 2) usage_error("expected INPUT and OUTPUT file names");
}

}  // namespace

int main(int argc, char** argv) {
    options o;
    parse_args(argc, argv, o);
    const char* in = o.files[0];
    const char* out = o.files[1];
    const int r = o.rgb[0], g = o.rgb[1], b = o.rgb[2];
    int ok;
    if (o.pages) {
        ok = folimark_range(in, out, o.position, o.format, o.size, o.from, o.to,
                            o.start.value_or(1), r, g, b);
    } else if (o.skip && o.start) {
        // The pages after the first N, labelled from the given start number.
        ok = folimark_range(in, out, o.position, o.format, o.size, *o.skip + 1, INT_MAX,
                            *o.start, r, g, b);
    } else if (o.skip) {
        ok = folimark_skip(in, out, o.position, o.format, o.size, *o.skip, r, g, b);
    } else {
        ok = folimark_add(in, out, o.position, o.format, o.size, o.start.value_or(1), r, g, b);
    }
    if (!ok) {
        std::fprintf(stderr, "folimark: %s\n", folimark_last_error());
        return kExitLibrary;
    }
    return 0;
}
