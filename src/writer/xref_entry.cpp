// xref_entry.cpp - formats one entry of a classic cross-reference table.
#include "writer/xref_entry.h"

#include "base/limits.h"

#include <array>

// Builds the fixed-width entry in the caller's buffer; put_xref_entry formats into a local array
// first and hands it to the sink only on success.
bool xref_entry_text(std::span<char, kXrefEntryBytes> line, int64_t offset, int64_t gen,
                     bool in_use) {
    // Tested before the first write, so a refusal leaves line untouched.
    if (offset > int64_t(kMaxOutputBytes) || gen < 0 || gen > 65535) return false;
    uint64_t v = uint64_t(offset < 0 ? 0 : offset);
    // Fills from the last digit backwards, zero-padding on the left: 1234 becomes 0000001234.
    for (int k = 9; k >= 0; --k, v /= 10)
        line[size_t(k)] = char('0' + v % 10);
    line[10] = ' ';
    v = uint64_t(gen);
    for (int k = 15; k >= 11; --k, v /= 10)
        line[size_t(k)] = char('0' + v % 10);
    line[16] = ' ';
    line[17] = in_use ? 'n' : 'f';
    line[18] = ' ';
    line[19] = '\n';
    return true;
}

bool put_xref_entry(output_sink& out, int64_t offset) {
    std::array<char, kXrefEntryBytes> line;
    // The array is uninitialised until this succeeds.
    if (!xref_entry_text(line, offset, 0, true)) return false;
    out.bytes(line.data(), line.size());
    return true;
}
