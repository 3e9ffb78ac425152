// FLIP.EXE's entry.
#include "flip/flip.h"

// Passes the arguments on unchanged; what flip_main returns becomes the exit code.
int main(int argc, char** argv) {
    return flip_main(argc, argv);
}
