// numbers.h - the object numbers an update gives the objects it adds.
#pragma once

#include "pdf_parse.h"

#include <cstdint>
#include <stdexcept>
#include <vector>

// Thrown by object_numbers::take when every number up to kMaxObjNum is taken.
struct numbers_exhausted : std::runtime_error {
    numbers_exhausted() : std::runtime_error("every object number is in use") {}
};

// The numbers of an update's new objects: above every number that doc's objects and the
// object streams holding them have, that its object texts or trailers reference (an object that is
// missing included) and that its cross-reference chain frees, so that no reference of the input
// comes to name a new object; where that runs past kMaxObjNum, which a reader keeps no object
// above, the lowest numbers that none of those takes.
class object_numbers {
  public:
    object_numbers() = default;
    // Reads doc's object texts (stream dictionaries, not their data) once. Throws
    // std::bad_alloc.
    explicit object_numbers(const quill_doc& doc);

    // The next new number. Throws numbers_exhausted.
    int64_t take();
    // The first of n consecutive new numbers (n >= 1), for objects that name each other by
    // their place in the run. Throws numbers_exhausted.
    int64_t take_run(int64_t n);
    // One more than every number the input takes or take() gave: a section's /Size.
    int64_t size() const { return top_; }
    // True when n may be a number of the input's: below the first number take() gave (so a
    // number found below the top, once every number past kMaxObjNum is gone, counts too).
    bool of_input(int64_t n) const { return n < first_new_; }

  private:
    std::vector<bool> taken_; // by number, below top_ as the input left it
    int64_t top_ = 1;         // the lowest number above every one taken
    int64_t gap_ = 1;         // where the search for an untaken number below top_ goes on
    int64_t first_new_ = 1;   // top_ as the input left it
};
