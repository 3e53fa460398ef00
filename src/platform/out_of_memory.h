// Running out of memory as both programs meet it: a failed allocation throws
// std::bad_alloc, and the top of the program catches it and says so in one
// line. Throwing takes a little memory of its own, which may be just what is
// gone; so some is set aside at the start and given back for the throw.
#pragma once

namespace file_scanner::platform {

// Sets aside the room that the report of a failed allocation needs, and has
// every failed allocation after this give it back before it throws. False
// when even that room cannot be had: the program cannot run at all. Called
// once, first thing in main.
[[nodiscard]] bool keep_room_for_running_out() noexcept;

}  // namespace file_scanner::platform
