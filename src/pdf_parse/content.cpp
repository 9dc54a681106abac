// content.cpp - stream data decoding and page content extraction.
#include "pdf_parse.h"
