// fixture_files.h - the table of fixture documents that the end-to-end checks run the tool on.
#pragma once

#include <string>
#include <vector>

namespace fixture {

// A small document that shows one way real files are written, and that other PDF tools
// open and display alike: the tool must number it with every end-to-end check passing.
struct fixture_file {
    std::string name;  // file name, "<name>.pdf"
    std::string bytes; // the whole file
};

// Every fixture of the table, built afresh on each call.
std::vector<fixture_file> fixture_files();
// The fixture of the table with that name; empty bytes when there is none.
fixture_file fixture_named(const std::string& name);

} // namespace fixture
