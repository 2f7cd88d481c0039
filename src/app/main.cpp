/*
 * Passes the command line on and returns the run's result as exit status.
 */
#include "app/front_end.h"

int main(int argc, char** argv) { return app::run(argc, argv); }
