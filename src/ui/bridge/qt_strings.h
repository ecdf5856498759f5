#pragma once

namespace pelq {

// The window speaks Russian whatever the system's language, and so must the few texts of Qt's
// own that it shows (the save dialog's field labels). Debian's Qt translations do not cover
// them, so the program carries these itself. Installed once per process.
void installQtStringsInRussian();

}  // namespace pelq
