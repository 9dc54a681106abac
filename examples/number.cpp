// number.cpp - a C++ host: numbers a PDF through the C interface, reporting failures.
#include <folimark.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s INPUT OUTPUT\n", argv[0]);
        return 2;
    }
    // Bottom right, 10 pt, grey; every page from 1.
    if (!folimark_add(argv[1], argv[2], 1, "{n}", 10, 1, 128, 128, 128)) {
        std::fprintf(stderr, "number: %s\n", folimark_last_error());
        return 1;
    }
    return 0;
}
