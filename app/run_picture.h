#pragma once

// Makes a Spectrum screen of the picture named among argv's arguments (any PNG, JPEG, GIF, BMP,
// TGA or PNM picture, a .scr screen or the first screen of a .tap image) and writes it, by the
// output's name, as a tape (.tap), a screen (.scr), a picture of what the Spectrum shows (.png)
// or the tape's sound (.wav). Prints the banner and a progress line before each stage. Returns 0
// once the output is written. Every other outcome ends the process from within: status 0 after
// the help or version, status 2 after a usage problem, status 1 after a file problem, with any
// existing output left as it was.
int run_picture(int argc, char** argv);
