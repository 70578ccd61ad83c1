/*
 * Runs the whole program, then fails a successful run whose output was lost.
 */
#include "programs/vexil_program/program.h"

int main(int argc, char** argv) { return finish_standard_output(vexil_main(argc, argv)); }
