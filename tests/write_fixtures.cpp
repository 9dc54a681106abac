// write_fixtures.cpp - writes every fixture of the end-to-end table into a directory.
#include "fixture_files.h"

#include <cstdio>
#include <fstream>
#include <string>

// Writes each fixture as DIR/name.pdf, overwriting existing files; DIR must already exist, and the
// first failure stops the run.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_fixtures DIR\n");
        return 2;
    }
    for (const fixture::fixture_file& f : fixture::fixture_files()) {
        const std::string path = std::string(argv[1]) + "/" + f.name + ".pdf";
        std::ofstream out(path, std::ios::binary);
        out.write(f.bytes.data(), std::streamsize(f.bytes.size()));
        // A failed open or write leaves the stream failed, so this one check catches both; the
        // destructor would hide errors.
        if (!out.flush()) {
            std::fprintf(stderr, "write_fixtures: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
