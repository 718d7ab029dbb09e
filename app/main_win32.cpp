// The process entry of the Windows console program. The command line is read through
// GetCommandLineA by the argument reader, so main's arguments are not used.
#if defined(_WIN32)

#include "app/player_main.h"

int main() { PlayerMain(); }

#endif
