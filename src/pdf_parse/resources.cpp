// resources.cpp - page resource lookup and indirect-reference collection and renumbering.
#include "pdf_parse.h"
