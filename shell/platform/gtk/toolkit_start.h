// Starting the window toolkit for the program. GTK takes the user's locale for every category
// when it starts, and under a Russian one printf and strtod write and read numbers with a decimal
// comma: report totals, tool arguments and tuning settings would change their form with the
// desktop's language. Numbers therefore stay in the C locale, while texts, character types and
// everything else follow the user. Main thread, before any other thread starts.
#pragma once

namespace tolva::shell {

// gtk_init_check, then the C locale for numbers; false when the display cannot be opened.
bool start_window_toolkit();

}  // namespace tolva::shell
