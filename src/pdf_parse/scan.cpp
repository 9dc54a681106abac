// scan.cpp - the brute-force object scan, stream extents and removal of false records.
#include "pdf_parse.h"
