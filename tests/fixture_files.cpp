// fixture_files.cpp - builds the fixture documents of the end-to-end table.
#include "fixture_files.h"

#include "pdf_builder.h"

namespace fixture {

std::vector<fixture_file> fixture_files() {
    std::vector<fixture_file> files;
    // The plain case every other entry is a variation of: three clean text pages.
    files.push_back({"plain-3p", simple_doc(3)});
    return files;
}

} // namespace fixture
