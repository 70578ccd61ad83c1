/*
 * Passes the command line to vexil_main and returns its exit status.
 */
#include "vexil/driver.h"

int main(int argc, char** argv) { return vexil_main(argc, argv); }
