// Small string tests shared by the readers, the loader and the application.
// Null arguments answer 0.
#pragma once

#include <string>

// 1 when text ends with suffix, byte for byte (an empty suffix matches), else 0.
int ends_with(const char *text, const char *suffix);
// The same for a std::string.
int ends_with(const std::string &text, const char *suffix);
// 1 when text is a name of at least one byte followed by suffix (".vsk" alone
// is no spots file name), else 0.
int ends_with_stem(const char *text, const char *suffix);
// The same with letters compared without regard to case.
int ends_with_nocase(const char *text, const char *suffix);
// 1 when text starts with prefix, letters compared without regard to case (an
// empty prefix matches), else 0.
int starts_with_nocase(const char *text, const char *prefix);
// 1 when the two texts are equal, letters compared without regard to case, else 0.
int equals_nocase(const char *a, const char *b);
