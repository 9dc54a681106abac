// fuzz_pipeline.cpp - fuzz target: bytes in, load, number every page in both layouts, in memory.
#include "pdf_parse.h"
#include "writer/page_pass.h"
#include "writer/rebuild/rebuild.h"
#include "writer/update/update.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    failure f;
    const reporter err(f);
    quill_doc doc;
    if (quill_doc_load_mem("fuzz.pdf", bytes, doc, err) != 0) return 0;
    label_request req;
    req.look.format = "Page {n} of {total}";
    if (!check_request(doc, req, err)) return 0;
    // The rebuild, then the incremental update, of the same request.
    quill_buf rebuilt;
    std::vector<std::string> warnings;
    build_numbered(doc, req, rebuilt, warnings, err);
    update_parts update;
    build_update(doc, req, update, warnings, err);
    return 0;
}
