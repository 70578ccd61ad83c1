/*
 * Hands the command line to vx_main and exits with its result.
 */
#include "vx/vx_app.h"

int main(int argc, char** argv) { return vx_main(argc, argv); }
