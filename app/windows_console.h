#pragma once

// On Windows, shows the program's UTF-8 output on the console as typed until the program ends,
// when the console gets its own code page back. Elsewhere consoles take UTF-8 as it is, and
// this does nothing.
void show_utf8_on_console();
