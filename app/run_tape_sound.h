#pragma once

// Plays the TAP or TZX image named by argv[1] into the WAV file named by argv[2]: the sound of
// every block, for a Spectrum's EAR socket, a TAP image's as the Spectrum ROM saves it, a TZX
// image's at the timings its blocks give. Prints the banner and a
// progress line before each stage. Returns 0 once the sound is written. Every other outcome
// ends the process from within: status 2 after the usage text, status 1 after a file problem,
// with no sound file made when the tape itself is the problem.
int run_tape_sound(int argc, char** argv);
