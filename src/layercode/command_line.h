// The command line read as GNU getopt_long reads it, with its messages word
// for word, on every platform: the C libraries of other systems (MinGW's
// among them) word theirs differently. Options and operands may come in any
// order until "--"; short options cluster ("-di", "-w76"); a long option may
// be abbreviated to any unambiguous prefix and takes its argument after "="
// or as the next argument.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace file_scanner::layercode {

struct long_option {
  std::string_view name;
  bool takes_argument;
  int key;
};

struct parsed_option {
  int key;  // '?' for an option that is wrong, with error() saying why
  std::string_view argument;
};

class command_line {
 public:
  // `short_options` as getopt's: each letter, followed by ':' when it takes
  // an argument. The arguments (after the program's name) must outlive this.
  command_line(std::span<char* const> arguments, std::string_view short_options,
               std::span<const long_option> long_options);

  // The next option, or nullopt once there are none left.
  std::optional<parsed_option> next();
  // getopt's message for the last wrong option, without the program's name.
  const std::string& error() const { return error_; }
  // The operands so far; all of them once next() has returned nullopt.
  const std::vector<std::string_view>& operands() const { return operands_; }

 private:
  parsed_option next_short();
  parsed_option next_long(std::string_view text);
  parsed_option wrong(std::string message);

  std::span<char* const> arguments_;
  std::string_view short_options_;
  std::span<const long_option> long_options_;
  std::size_t index_ = 0;
  std::string_view cluster_;  // short options left in the argument at index_ - 1
  std::vector<std::string_view> operands_;
  std::string error_;
};

}  // namespace file_scanner::layercode
