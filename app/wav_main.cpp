#include "app/run_tape_sound.h"

int main(int argc, char** argv)
{
    return run_tape_sound(argc, argv);
}
