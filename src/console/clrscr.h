// Clearing the terminal screen.
#pragma once

// Blanks the controlling terminal and homes its cursor, whatever standard
// output is redirected to. Does nothing when there is no terminal.
void clrscr();
