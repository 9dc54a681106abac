// load.cpp - quill_doc_load: reading the file, the stage order, and the trailer walk.
#include "pdf_parse.h"
