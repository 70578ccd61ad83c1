/*
 * The command line of vx: its subcommands and options (CLI11), each parsed into a request of
 * commands.h and run. `--help` of the program or a subcommand prints to standard output and
 * ends with status 0; an option or value refused ends with one line on standard error and
 * status 2.
 */
#ifndef VX_VX_APP_H
#define VX_VX_APP_H

/* The whole program. @return its exit status. */
int vx_main(int argc, char** argv);

#endif
