// Program entry: hands the argument vector to the run driver.
#include "run/driver.h"

int main(int argc, char** argv) { return vornik::run_driver(argc, argv); }
