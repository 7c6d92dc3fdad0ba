// Texts the system writes into programs: Python's own capitalisation, and
// the form in which outside text may stand inside a program comment.
#pragma once

#include <string>
#include <string_view>

namespace brenmil::text {

// str.capitalize of UTF-8 text, as CPython does it: the first character in
// its full title case, every other in its full lower case (a capital sigma
// takes its final form at the end of a word). Bytes that are not UTF-8 pass
// unchanged.
std::string capitalize(std::string_view s);

// Outside text (a job name, a material, a cutter label or title) as it may
// stand inside a "(...)" comment: every line break becomes a blank (a CR LF
// pair one blank), so the text can never start a line of G-code of its own,
// and so does every other control character (a NUL, XON/XOFF or Ctrl-Z in a
// comment stalls or ends a program on many serial senders); parentheses
// become square brackets, so it can never close the comment early or open a
// nested one. The system's own fixed texts do not pass here.
std::string comment_text(std::string_view s);

}  // namespace brenmil::text
