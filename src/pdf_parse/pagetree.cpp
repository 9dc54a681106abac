// pagetree.cpp - catalog and page-tree location, flattening into the page list.
#include "pdf_parse.h"
