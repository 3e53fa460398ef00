// decode_levels on an arbitrary line: the result is empty or an even number
// of "0"/"1" characters, the same that the three levels give one after the
// other, and the workspace is left as the dialogue expects it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/kernel.h"
#include "dialogue/workspace.h"
#include "layers/decode.h"
#include "layers/stages.h"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace file_scanner;
  const std::string line(reinterpret_cast<const char*>(data), size);

  workspace ws;
  ws.work_text = line;
  decode_levels(ws);
  const std::string& bits = ws.accumulator;

  require(bits.size() % 2 == 0);
  require(bits.find_first_not_of("01") == std::string::npos);
  require(ws.work_text == line);
  require(ws.decode_out.empty());
  require(ws.single_step == 0);

  // Level by level, stopping where a level's output is empty.
  std::string text = line;
  int level = 2;
  if (!text.empty()) {
    for (const level_table* table :
         {&decode_level2_table, &decode_level1_table, &decode_level0_table}) {
      std::string next;
      decode_level(*table, text, next);
      text.swap(next);
      --level;
      if (text.empty()) break;
    }
  }
  require(bits == text);
  require(ws.level == level);

  // Fed in two pieces, on every kernel, the code gives the same bits.
  const std::size_t cut = size == 0 ? 0 : data[0] % (size + 1);
  for (const kernel k : available_kernels()) {
    std::string chunked;
    decode_code_chunk(std::string_view(line).substr(0, cut), chunked, k);
    decode_code_chunk(std::string_view(line).substr(cut), chunked, k);
    require(chunked == bits);
  }
  return 0;
}
