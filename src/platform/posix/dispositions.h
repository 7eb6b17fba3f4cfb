// The signal dispositions the tool was started with, kept as the tool
// changes them, so that the command it starts gets them back.
#pragma once

namespace posix_layer {

// Sets signo's disposition to ignored, or to the default; the first change
// of each signal keeps the disposition it replaces.
void change_disposition(int signo, bool ignore);

// Puts back every disposition kept; for the command's process between fork
// and exec, so it only calls what is safe there.
void restore_dispositions();

} // namespace posix_layer
