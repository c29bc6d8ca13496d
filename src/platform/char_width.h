// Display columns of a character on a terminal, as the C library's Unicode tables give them.
#pragma once

namespace velto::platform {

// Columns `cp` takes: 2 for East Asian wide and full-width characters, 0 for combining marks
// and other zero-width characters, 1 for the rest; -1 for control characters. Independent of
// the user's locale: the tables come from the C.UTF-8 locale.
int char_columns(char32_t cp);

}  // namespace velto::platform
