#pragma once

#include "app/streams.h"

#include <array>
#include <cstdio>

// An output that is written whole or not at all. Its bytes go to a file beside it, named as it
// with ".part" added, which takes the output's place only once it is complete and closed: until
// then a file of the output's name is left exactly as it was.
struct PendingOutput {
    const char* name;
    std::array<char, 4101> part_name;
    std::FILE* stream;
};

// Creates the part file of name, writing through buffer. A failure, or a name too long for
// the part file's name, prints "Error opening ..." naming name and ends the process with
// status 1.
void open_output(const char* name, StreamBuffer& buffer, PendingOutput& output);

// Closes the part file and puts it in the output's place. When written is false, or the close
// or the move fails, removes the part file instead, prints "Error writing to ..." naming the
// output, and ends the process with status 1.
void finish_output(PendingOutput& output, bool written);
