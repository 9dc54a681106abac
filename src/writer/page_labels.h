// page_labels.h - page labels (ISO 32000-1, 12.4.2): the document's, read once, and the
// /PageLabels value that matches the printed numbers.
#pragma once

#include "pdf_parse.h"
#include "writer/label.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One page-label range: from 0-based page `first` on, each page is labelled `prefix`
// followed by its number (start, start + 1, ...) in `style`, or by nothing without a style.
struct label_range {
    int64_t first = 0;
    std::optional<number_style> style{};
    std::string prefix{};     // as UTF-8
    std::string prefix_pdf{}; // as the value's /P holds it (a PDF string), or empty
    int64_t start = 1;
};

// The label ranges of doc's catalog /PageLabels number tree in page order, its /Kids followed
// kMaxNumberTreeDepth deep; ranges that start past the last page or are damaged left out.
// Empty when the document has none. Throws std::bad_alloc.
std::vector<label_range> document_label_ranges(const quill_doc& doc);

// The label of each of `pages` pages under ranges (from document_label_ranges), as viewers
// show them; pages before the first range are labelled by their place from 1, as viewers
// show a document without labels. Throws std::bad_alloc.
std::vector<std::string> page_label_texts(const std::vector<label_range>& ranges, int64_t pages);

// The range that makes page i's label the number v written in style and zero-padded to
// `width`, as append_number writes it. Throws std::bad_alloc.
label_range printed_range(int64_t i, int64_t v, number_style style, int width);
// The range that gives page i the label that ranges (the document's) gave it.
label_range kept_range(const std::vector<label_range>& ranges, int64_t i);

// The /PageLabels value of one range per page, in page order, with each range that merely
// continues the one before it left out. Throws std::bad_alloc.
std::string page_labels_value(const std::vector<label_range>& per_page);
