// inflate.cpp - bounded decoding of zlib streams through the system zlib.
#include "inflate.h"
