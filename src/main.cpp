// Ostrel Download Manager.
#include "app/host/program.h"

int main(int argc, char** argv) { return ostrel::run_program(argc, argv); }
