/*
 * Leads a run through three menu answers, an optional scan, encoding and an optional decoding to
 * the closing word. The steps share the workspace, and their order matters: work_text is what the
 * scan leaves, then the encoded text, then the typed code line. An unexpected answer, or the end
 * of input, skips a step rather than asking again. Errors thrown on the way end the run in
 * run_dialogue with status 1.
 */
#include "dialogue/dialogue.h"

#include <new>
#include <string>
#include <utility>

#include "bittext/writer.h"
#include "dialogue/console.h"
#include "dialogue/workspace.h"
#include "layers/stages.h"
#include "platform/memory.h"
#include "scan/scan.h"

namespace file_scanner {

namespace {

// Empties a text and gives its memory back: the long texts are tens of
// megabytes, and a later stage may need the room.
void release(std::string& text) {
  // Unlike clear(), which may keep the capacity, the swap hands the allocation to a temporary that
  // frees it at once.
  std::string().swap(text);
}

int dialogue(workspace& ws, const std::vector<std::string>& arguments) {
  write_out("9 DI VIDUR IVIVAVEZI ZAR IDERODOVE:\n");
  write_out("ENTER 1 TO CRYPT OR ENTER 4 TO DECRYPT AND MAKE A TEXT FILE:\n");
  read_line(ws.menu_choice);
  if (ws.menu_choice == "1") {
    std::string folder_text;
    // The program's name counts, so 2 means exactly one folder argument; with more, the folder is
    // asked for.
    if (arguments.size() == 2) {
      folder_text = arguments[1];
    } else {
      write_out("ENTER THE FOLDER TO SCAN AND COMPRESS TEXT FILES: ");
      read_line(folder_text);
    }
    if (!scan_folder(ws, folder_text)) return 1;
  }

  write_out("TOTAL FILES SCANNED:\n");
  write_out(std::to_string(ws.scan_count));
  write_out(" \n");

  write_out(
      "ENTER 2 TO CRYPT THE TEXT FILE OR ENTER 4 TO DECRYPT AND MAKE THE ORIGINAL TEXT "
      "FILE:\n");
  read_line(ws.menu_choice);
  if (ws.menu_choice == "2") {
    write_out(ws.work_text);
    write_out("\n");
  } else {
    // With the text emptied, the encoding below yields an empty line under its heading.
    release(ws.work_text);
  }

  encode_layer3(ws);
  write_out("ENCRYPTED DATA\n");
  write_out(ws.work_text);
  write_out("\n");

  write_out("ENTER 4 TO DECRYPT THE ENCRYPTED DATA OR ENTER 5 TO DO NOTHING:\n");
  read_line(ws.menu_choice);
  if (ws.menu_choice == "4") {
    release(ws.work_text);
    write_out("ENTER DATA TO DECRYPT AND MAKE THE ORIGINAL TEXT FILE:\n");
    read_code_line(ws.work_text);
    decode_levels(ws);
    // The writer's own copy, with room for the zero bits that complete its
    // last byte.
    std::string bits;
    // The worst case is one bit over a whole byte: 9 bits need 7 zeros to reach 16.
    platform::reserve_text(bits, ws.accumulator.size() + 7);
    bits.assign(ws.accumulator);
    if (!write_reconstruction(ws, std::move(bits))) return 1;
  }

  write_out("ENTER C TO CLOSE FILE SCANNER.\n");
  read_word(ws.close_word);
  flush_out();
  return 0;
}

}  // namespace

int run_dialogue(const std::vector<std::string>& arguments) {
  try {
    return dialogue(process_workspace(), arguments);
  } catch (const console_error& error) {
    write_err(error.what());
  } catch (const std::bad_alloc&) {
    write_err("Out of memory");
  }
  return 1;
}

}  // namespace file_scanner
