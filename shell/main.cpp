#include "shell/program_main.h"

int main(int argc, char** argv) { return ProgramMain(argc, argv, DefaultSettings()); }
