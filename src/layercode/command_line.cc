/*
 * Walks the program's arguments one option at a time. Each call to next() resumes from two pieces
 * of shared state: the index of the next unread argument, and the short options still unread in
 * the current one. Operands met on the way are set aside, so their list is complete only when
 * next() returns nullopt. A wrong option leaves its message for error() and does not stop the
 * walk; the caller decides whether to go on.
 */
#include "layercode/command_line.h"

#include "layercode/quote.h"
#include "platform/characters.h"

namespace file_scanner::layercode {

namespace {

// An option as it was given, in a message: between apostrophes, as getopt
// shows it; when it holds what cannot be printed, quoted as a file name is,
// so that no byte of it reaches the terminal raw.
std::string shown_option(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t n = platform::printable_length(text, at);
    if (n == 0) return quote_file_name(text);
    at += n;
  }
  std::string shown(1, '\'');
  shown.append(text);
  shown.push_back('\'');
  return shown;
}

}  // namespace

command_line::command_line(std::span<char* const> arguments, std::string_view short_options,
                           std::span<const long_option> long_options)
    : arguments_(arguments), short_options_(short_options), long_options_(long_options) {}

parsed_option command_line::wrong(std::string message) {
  error_ = std::move(message);
  return {'?', {}};
}

std::optional<parsed_option> command_line::next() {
  if (!cluster_.empty()) return next_short();
  while (index_ < arguments_.size()) {
    const std::string_view a = arguments_[index_++];
    // Everything after "--" is an operand, even "-d". The index ends at the size, so later calls
    // return nullopt again.
    if (a == "--") {
      for (; index_ < arguments_.size(); ++index_) operands_.push_back(arguments_[index_]);
      break;
    }
    if (a.size() > 2 && a.substr(0, 2) == "--") return next_long(a.substr(2));
    // A lone "-" fails this test and becomes an operand, which the filter reads as standard input.
    if (a.size() > 1 && a[0] == '-') {
      cluster_ = a.substr(1);
      return next_short();
    }
    operands_.push_back(a);
  }
  return std::nullopt;
}

parsed_option command_line::next_short() {
  const char c = cluster_[0];
  cluster_.remove_prefix(1);
  // A colon in the short option string only marks the letter before it, so "-:" must not match it.
  const std::size_t at = c == ':' ? std::string_view::npos : short_options_.find(c);
  if (at == std::string_view::npos) {
    return wrong("invalid option -- " + shown_option(std::string_view(&c, 1)));
  }
  if (at + 1 >= short_options_.size() || short_options_[at + 1] != ':') return {c, {}};
  // With "diw:", "-dw76" gives 'd', then 'w' with "76". The cluster is emptied so that "76" is not
  // read as options.
  if (!cluster_.empty()) {
    const std::string_view argument = cluster_;
    cluster_ = {};
    return {c, argument};
  }
  if (index_ == arguments_.size()) {
    return wrong(std::string("option requires an argument -- '") + c + "'");
  }
  // The next argument is taken whatever it looks like: "-w -d" gives 'w' the argument "-d".
  return {c, arguments_[index_++]};
}

parsed_option command_line::next_long(std::string_view text) {
  const std::size_t equals = text.find('=');
  const std::string_view name = text.substr(0, equals);
  // An exact name wins; else the one option that the text begins.
  const long_option* found = nullptr;
  std::vector<const long_option*> candidates;
  for (const long_option& o : long_options_) {
    if (o.name == name) {
      found = &o;
      candidates.clear();
      break;
    }
    // An empty name, as in "--=x", begins every option and so is ambiguous when there are several.
    if (o.name.substr(0, name.size()) == name) candidates.push_back(&o);
  }
  if (found == nullptr && candidates.size() > 1) {
    std::string message =
        "option " + shown_option("--" + std::string(text)) + " is ambiguous; possibilities:";
    for (const long_option* o : candidates) message += " '--" + std::string(o->name) + "'";
    return wrong(message);
  }
  if (found == nullptr && candidates.size() == 1) found = candidates[0];
  if (found == nullptr)
    return wrong("unrecognized option " + shown_option("--" + std::string(text)));
  if (equals != std::string_view::npos) {
    if (!found->takes_argument) {
      return wrong("option '--" + std::string(found->name) + "' doesn't allow an argument");
    }
    // "--wrap=" yields an empty argument; the next one is not consumed.
    return {found->key, text.substr(equals + 1)};
  }
  if (!found->takes_argument) return {found->key, {}};
  if (index_ == arguments_.size()) {
    return wrong("option '--" + std::string(found->name) + "' requires an argument");
  }
  return {found->key, arguments_[index_++]};
}

}  // namespace file_scanner::layercode
