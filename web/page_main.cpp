// The page's program: tapemill, or tapemill-picture when it is started under that name, as one
// WebAssembly, so that the page runs each program's own run with the arguments a user types.
#include "app/run_conversion.h"
#include "app/run_picture.h"

#include <cstring>

int main(int argc, char** argv)
{
    if (argc > 0 && std::strcmp(argv[0], "tapemill-picture") == 0) {
        return run_picture(argc, argv);
    }
    return run_conversion(argc, argv);
}
