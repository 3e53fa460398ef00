// Memory hints for the long texts of a run. Hints only: where a system has no
// such setting, the texts work the same.
#pragma once

#include <cstddef>
#include <string>

namespace file_scanner::platform {

// Makes room in `text` for n characters in all. The room of a long text is
// offered to the system for large pages, which it fills in far fewer steps;
// only what is written is ever backed by memory.
void reserve_text(std::string& text, std::size_t n);

// The long texts of a run, tens of megabytes each, are released at every
// hand-over and made anew by the next pass. Kept in the heap, the memory that
// one pass releases is what the next pass writes into, so the system never
// has to clear fresh pages for it; the peak stays what the data model holds
// at once. Called once, at the start of the process.
void keep_released_memory() noexcept;

}  // namespace file_scanner::platform
