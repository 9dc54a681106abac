// doc.cpp - the document model: object table, page list, arena and their release.
#include "pdf_parse.h"
