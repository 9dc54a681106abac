// fuzz_pipeline.cpp - fuzz target: bytes in, load, number every page, output in memory.
#include "capi/error_text.h"
#include "pdf_parse.h"
#include "writer/writer.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    quill_doc doc;
    if (quill_doc_load_mem("fuzz.pdf", bytes, doc, set_error) != 0) return 0;
    quill_buf out;
    build_numbered(doc, 0, "Page {n} of {total}", 0, doc.pages.count - 1, 12, 1, 0, 0, 0, out,
                   set_error);
    return 0;
}
