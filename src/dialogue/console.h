// The console's readers over standard input; it writes through the buffered
// standard output of platform/output.h, which every read flushes first, so a
// prompt is visible while the tool waits. A failure of the streams comes back
// as a console_error.
//
// One input buffer serves all the readers (console_input.h); each reader
// lives in a file of its own: a line (console_line.cc), the line of code
// (console_code_line.cc) and the closing word (console_word.cc).
#pragma once

#include <string>

#include "platform/output.h"

namespace file_scanner {

// Reads up to the next line break, which is consumed and not stored; at the
// end of input the line holds what came before it, possibly nothing.
void read_line(std::string& line);
// Reads the line of code at the decrypt prompt, as read_line does. From a
// terminal or a console, the line is read with the line mode off and edited
// by the system's rules, so that it may be of any length
// (platform/console_paste.h).
void read_code_line(std::string& line);
// Skips whitespace, line breaks included, then takes the characters up to the
// next whitespace; at the end of input the word may be empty.
void read_word(std::string& word);

// Forgets buffered input and output and any end of input seen, as at the
// start of a process; for harnesses that run many dialogues in one process.
void reset_console();

}  // namespace file_scanner
