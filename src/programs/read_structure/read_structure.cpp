// Reads a saved structure back: the raster, single cells, or a summary (see vexil/reader.h).
#include "programs/read_structure/reader.h"

int main(int argc, char** argv) { return read_structure_main(argc, argv); }
