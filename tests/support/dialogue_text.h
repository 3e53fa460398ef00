// The dialogue's fixed texts, for building the output a run should give.
#pragma once

#include <string>

#include "support/code_rules.h"

namespace file_scanner::testing {

inline const std::string banner =
    "9 DI VIDUR IVIVAVEZI ZAR IDERODOVE:\n"
    "ENTER 1 TO CRYPT OR ENTER 4 TO DECRYPT AND MAKE A TEXT FILE:\n";
inline const std::string folder_prompt = "ENTER THE FOLDER TO SCAN AND COMPRESS TEXT FILES: ";
inline const std::string scanning = "NUMBER OF FILES BEING SCANNED:\n";
inline const std::string second_prompt =
    "ENTER 2 TO CRYPT THE TEXT FILE OR ENTER 4 TO DECRYPT AND MAKE THE ORIGINAL TEXT FILE:\n";
inline const std::string third_prompt =
    "ENTER 4 TO DECRYPT THE ENCRYPTED DATA OR ENTER 5 TO DO NOTHING:\n";
inline const std::string code_prompt = "ENTER DATA TO DECRYPT AND MAKE THE ORIGINAL TEXT FILE:\n";
inline const std::string closing_prompt = "ENTER C TO CLOSE FILE SCANNER.\n";

// A folder text as the path inserter writes it in the scan's messages:
// quoted, with a backslash before each quotation mark and backslash.
inline std::string inserted(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

inline std::string summary(int count) {
  return "TOTAL FILES SCANNED:\n" + std::to_string(count) + " \n";
}
inline std::string encrypted(const std::string& code) {
  return "ENCRYPTED DATA\n" + code + "\n";
}

// The layer-2 and layer-3 texts of some bytes, as the program shows them,
// by the rules in code_rules.h.
inline std::string layer2_of(std::string_view bytes) {
  return rule_layer2(bytes);
}
inline std::string layer3_of(std::string_view bytes) {
  return rule_layer3(bytes);
}

}  // namespace file_scanner::testing
