// Small string tests shared by the readers, the loader and the application
// (null arguments answer 0), and the one way a message says a text it did not
// write itself.
#pragma once

#include <cstddef>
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

// A text the program did not write (a name a file holds, libhdf5's words, a
// name typed) as a message says it: valid UTF-8 on one line, which a
// terminal shows as it is and which cannot move its cursor or set its title.
// A control character is escaped ("\n", "\r", "\t", any other and DEL as
// "\x1b"), as is each byte of no valid UTF-8 character ("\xff") and each
// character that would break the line or turn the text's direction (the C1
// controls, U+2028 and U+2029, the direction marks and overrides: "\u202e").
// A backslash is left as it is: a name reads as the shell lists it, and a
// text said twice (a reason handed from the reading process to the viewer,
// then to the message area) comes out the same, at the price that a name
// holding the four characters "\x1b" reads as one holding ESC.
std::string said_text(const std::string &text);

// said_text in at most `most` bytes (at least 3): whole when it fits, else
// its beginning (at most `head` bytes) and its end with "..." between (its
// beginning alone and "..." when `head` takes all the room), cut between
// characters and never inside an escape.
std::string said_text_within(const std::string &text, size_t most, size_t head);

// said_text of a message of several lines that the program writes itself:
// its line breaks kept, every other control character escaped.
std::string said_lines(const std::string &text);
// said_lines of a file's header, whose lines may also end in CR LF (a CBF's):
// that pair stays too, a carriage return anywhere else is escaped.
std::string said_header(const std::string &text);

// What a window whose font is of Latin-1 (ISO 8859-1, as the interface fonts
// are) shows for a text: said_text, each character one byte of the font,
// U+00A0 to U+00FF as their own byte and every other character beyond ASCII
// by its escape ("\u6f22", "\U0001f600"), never as another character or
// as bytes of it drawn one by one.
std::string latin1_text(const std::string &text);
// The same of said_header, a CR LF line end shown as a plain line break.
std::string latin1_lines(const std::string &text);
// latin1_lines in at most `most` bytes, cut as said_text_within cuts: the
// end, where a message says why, stays.
std::string latin1_lines_within(const std::string &text, size_t most, size_t head);

// Names in a text field. The interface fonts are of Latin-1 and the
// program runs its toolkit in the C locale: a field's text is Latin-1, one
// byte a character, as a user types it there (a typed "ö" is the byte
// 0xf6), and a field shows a name as the lists do (latin1_text).
//
// Whether the file system's names are UTF-8: the encoding of the locale the
// environment names (LC_ALL, LC_CTYPE, LANG), asked anew at each call.
bool names_in_utf8();
// The name a field's text typed by the user says in the file system: each
// character above ASCII in UTF-8 where names are (utf8), else the bytes as
// they are.
std::string typed_name(const std::string &field_text, bool utf8);
// The name a field that was set to `name` (showing latin1_text of it) holds
// now that it shows field_text: as far as the field still shows the name
// as it was set, the name's own bytes (also of characters the font cannot
// show, shown as "\u6f22"), and after that what the user typed
// (typed_name). A field left as it was names `name` itself.
std::string name_in_field(const std::string &name, const std::string &field_text, bool utf8);

// The length of text[length] without a last UTF-8 character that was cut
// short (by a cut to a buffer's size), which is dropped whole.
size_t whole_characters(const char *text, size_t length);
