// label.cpp - the page-number stamp: format expansion, Helvetica metrics, placement, operators.
#include "writer.h"
