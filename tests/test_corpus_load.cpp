// test_corpus_load.cpp - every file of the shared sample corpus loads with the page count
// its manifest gives, or fails with the message its kind of damage calls for.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pdf_parse.h"
#include "test_support.h"

namespace {

struct Entry {
    std::string file;
    int pages = 0;
    std::string features;
    std::string expected;
};

std::vector<std::string> split_tabs(const std::string& line) {
    std::vector<std::string> cols;
    std::stringstream s(line);
    std::string col;
    while (std::getline(s, col, '\t'))
        cols.push_back(col);
    return cols;
}

// The manifest's rows; empty when the corpus is absent.
std::vector<Entry> manifest(const std::filesystem::path& dir) {
    std::vector<Entry> rows;
    std::ifstream in(dir / "MANIFEST.tsv");
    std::string line;
    std::vector<std::string> head;
    while (std::getline(in, line)) {
        auto cols = split_tabs(line);
        if (head.empty()) {
            head = cols;
            continue;
        }
        Entry e;
        for (size_t i = 0; i < cols.size() && i < head.size(); ++i) {
            if (head[i] == "file") e.file = cols[i];
            if (head[i] == "pages") e.pages = std::stoi(cols[i]);
            if (head[i] == "features") e.features = cols[i];
            if (head[i] == "expected") e.expected = cols[i];
        }
        if (!e.file.empty()) rows.push_back(e);
    }
    return rows;
}

// The message a refused file must fail with at load time ("" when the load succeeds
// and the refusal comes later, from the writer).
std::string refusal_for(const Entry& e, const std::string& path) {
    if (e.features.find("encrypted") != std::string::npos)
        return "encrypted PDFs are not supported: " + path;
    if (e.features.find("not-a-pdf") != std::string::npos)
        return "no PDF objects found \xe2\x80\x94 not a PDF: " + path;
    if (e.features.find("page-tree-loop") != std::string::npos) return "broken page tree";
    return "";
}

TEST(CorpusLoad, EveryManifestFile) {
    const std::filesystem::path dir = FOLIMARK_CORPUS_DIR;
    if (!std::filesystem::exists(dir / "MANIFEST.tsv")) GTEST_SKIP() << "no corpus at " << dir;
    const auto rows = manifest(dir);
    ASSERT_FALSE(rows.empty());
    for (const auto& e : rows) {
        const std::string path = (dir / e.file).string();
        quill_doc d;
        failure f;
        const int rc = quill_doc_load(path.c_str(), d, reporter(f));
        if (e.expected == "number") {
            EXPECT_EQ(rc, 0) << e.file << ": " << f.message;
            // Nothing reported.
            EXPECT_EQ(f.code, fail_code::none) << e.file << ": " << f.message;
            EXPECT_EQ(d.pages.count, e.pages) << e.file;
            continue;
        }
        ASSERT_EQ(e.expected, "refuse") << e.file;
        const std::string want = refusal_for(e, path);
        if (want.empty()) {
            EXPECT_EQ(rc, 0) << e.file << ": " << f.message;
            EXPECT_EQ(d.pages.count, e.pages) << e.file;
        } else {
            EXPECT_EQ(rc, -1) << e.file;
            EXPECT_EQ(f.path, fail_path::input) << e.file;
            EXPECT_EQ(f.message, want) << e.file;
            EXPECT_EQ(d.data, nullptr) << e.file;
        }
    }
}

} // namespace
