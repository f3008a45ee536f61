// tools/common/name_quoting.h: the one way the command-line programs print a stored name or a
// path, and read one back. Characters a terminal or a line-based script would act on become
// C-style escapes; everything else, backslashes included, prints as it is, so the printed form
// is readable and reads back to exactly the name it came from.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace orvex::cli {

// A name as printable UTF-8:
//   TAB, LF, CR         \t \n \r
//   other C0, DEL, C1   \xHH            (U+0000 to U+001F, U+007F, U+0080 to U+009F)
//   bidi controls, line and paragraph separators, lone surrogates
//                       \uHHHH          (U+061C, U+200E, U+200F, U+202A to U+202E,
//                                        U+2066 to U+2069, U+2028, U+2029, U+D800 to U+DFFF)
//   a backslash         \\ only where a plain '\' would read as the start of one of these;
//                       elsewhere as it is ('docs\a.txt' stays, 'docs\new.txt' is 'docs\\new.txt')
// Hexadecimal digits are lower-case. Other characters are kept.
std::string quoteName(std::u16string_view name);
// The same written to `file` as it is made, in pieces of a few KiB: a name of any length costs
// no copy in another form.
void writeQuotedName(std::FILE* file, std::u16string_view name);

// A file-system path (UTF-8 bytes, possibly invalid) by the same rule; a byte that is not part of
// valid UTF-8 stands for the lone surrogate U+DC00 + byte, as the library's paths carry it, and
// prints as \udcHH.
std::string quotePath(std::string_view bytes);

// A name as a JSON string, quotes included, written to `file` as it is made: exact (a parser
// gives back the UTF-16 name, lone surrogates too) and safe on a terminal, the characters
// quoteName escapes written as \uHHHH.
void writeJsonString(std::FILE* file, std::u16string_view name);

// The name that a printed form stands for: the inverse of quoteName. An argument that holds no
// escape is the name itself; a backslash that starts none of the escapes above is kept.
std::u16string unquoteName(std::string_view printed);

}  // namespace orvex::cli
