// buf.cpp - the growable byte buffer and the locale-independent number format.
#include "pdf_parse.h"
