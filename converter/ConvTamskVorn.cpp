// The converter program.
#include "cnvProgram.h"

int main(int argc, char** argv) { return ProgramMain(argc, argv); }
