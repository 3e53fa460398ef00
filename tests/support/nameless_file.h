// Files without a name (POSIX), for standard streams that a test or fuzz target
// replaces with files it reads back.
#pragma once

namespace file_scanner::testing {

// A descriptor of a file without a name, closed on exec: in memory where the
// system has such files, else a temporary file removed at once. -1 with
// errno set when none can be made; `name` is what the system shows for it.
int nameless_file(const char* name);

}  // namespace file_scanner::testing
