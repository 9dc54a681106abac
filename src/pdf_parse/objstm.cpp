// objstm.cpp - expansion of object streams and selection of one record per object number.
#include "pdf_parse.h"
