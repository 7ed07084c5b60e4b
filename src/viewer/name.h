// Printing file names.
#pragma once

// Writes name to the output. On a terminal every control character in it
// shows as one '?', so a name cannot send the terminal commands; elsewhere
// the name is written exactly as given.
void out_name(const char *name);
