// The display's statistics, histogram and smoothing reduction made beside a
// read (during CBFlib's digest check, or for a frame read ahead) instead of
// after it. The readers only call hooks; the viewer installs the display's
// own functions so that what is made ahead is exactly what the display
// would make.
#pragma once

// Points the readers' hooks at the display's functions (interactive start-up).
void install_work_ahead();
// Clears the hooks again: every read then leaves that work to the display.
void remove_work_ahead();
