// assemble.cpp - assembles the numbered output file and writes it to disk.
#include "writer.h"
