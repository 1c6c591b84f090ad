#include "app/run_picture.h"
#include "app/windows_console.h"

int main(int argc, char** argv)
{
    show_utf8_on_console();
    return run_picture(argc, argv);
}
