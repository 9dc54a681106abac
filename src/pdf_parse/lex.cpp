// lex.cpp - byte-level scanning primitives: white space, keywords, names, integers, dictionaries.
#include "pdf_parse.h"
