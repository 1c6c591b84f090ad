#pragma once

#include <array>
#include <cstdio>

// The buffer a stream moves its bytes through, owned by the run that opens the stream and in
// use until the stream is closed, or written out at exit.
using StreamBuffer = std::array<char, 4096>;

// Opens name in mode with buffer as its buffer. A failure prints "Error opening ..." and ends
// the process with status 1.
std::FILE* open_stream(const char* name, const char* mode, StreamBuffer& buffer);

// Opening the output truncates it, so an output named like its own input would destroy the
// input before a byte of it was read. When output_name leads to the open input, prints "Can't
// overwrite input file ..." and ends the process with status 1.
void refuse_overwriting_input(std::FILE* input, const char* output_name);
