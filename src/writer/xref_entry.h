// xref_entry.h - one entry of a classic cross-reference table, as both writers write it.
#pragma once

#include "writer/sink.h"

#include <cstddef>
#include <cstdint>
#include <span>

// A classic cross-reference entry's length (ISO 32000-1, 7.5.4).
inline constexpr size_t kXrefEntryBytes = 20;
// Writes into line the entry "oooooooooo ggggg n \n" for an object at byte `offset` (a
// negative offset is written as 0) with generation gen, 'f' in place of 'n' for a free
// entry. False, with line unchanged, when the offset needs more than ten digits or gen more
// than five.
bool xref_entry_text(std::span<char, kXrefEntryBytes> line, int64_t offset, int64_t gen,
                     bool in_use);
// Appends the entry of an object of generation 0 at byte `offset` (as xref_entry_text).
// False, with nothing appended, when the offset needs more than ten digits.
bool put_xref_entry(output_sink& out, int64_t offset);
