/* number.c - the README's example: number every page of a PDF through the C interface. */
#include <folimark.h>
#include <stdio.h>

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s INPUT OUTPUT\n", argv[0]);
        return 2;
    }
    if (!folimark_add(argv[1], argv[2], 0, "Page {n} of {total}", 12, 1, 0, 0, 0)) {
        fprintf(stderr, "number: %s\n", folimark_last_error());
        return 1;
    }
    return 0;
}
