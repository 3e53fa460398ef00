// table_study: how long the layer-3 code of a corpus is under every table set
// that the code allows, so that the tables in src/layers/tables.h can be the
// shortest.
//
//   table_study [FILE...]
//
// With no arguments the corpus is the English prose under
// /usr/share/common-licenses plus a few plain text files that every Debian 12
// system carries; a default file that is missing is skipped and listed as
// such. Every file is encoded on its own, as file_scanner does, and the
// figure is the total layer-3 length divided by the total input bytes.
//
// The sets studied:
// - Layer 1 stays fixed. Another permutation of its digits only relabels the
//   digits of every layer-1 text; the same relabeling applied to the pair
//   rows of layers 2 and 3 gives codes of exactly the same lengths, and every
//   relabeled row set is among those enumerated here.
// - Layer 2: two pair rows over "2345" whose first characters differ (so they
//   are also different pairs). Since at most one row can match at a step,
//   swapping the two rows only swaps "6" and "7" in the layer-2 text, which
//   the enumeration of layer 3 covers; unordered sets are counted, the row
//   with the lower first character taking "6": 6 x 4 x 4 = 96 sets.
// - Layer 3: two pair rows over "234567" on the same terms, "a" for the row
//   with the lower first character: 15 x 6 x 6 = 540 sets per layer-2 set.
//
// The lengths come from the encoders themselves (encode_layer1_text,
// make_merge_table, merge_chunk), so the study measures the very parse that
// the program runs.
#ifdef __linux__
#include <sched.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bittext/bits.h"
#include "layers/encode.h"
#include "layers/tables.h"

namespace {

using file_scanner::merge_rows;
using file_scanner::merge_table;
using file_scanner::pair_row;

constexpr std::string_view layer2_alphabet = "2345";
constexpr std::string_view layer3_alphabet = "234567";

// Thrown for a corpus that cannot be read; main prints it as one line.
struct study_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The processors that this process may run on. On Linux that is its
// affinity mask (taskset, a container's CPU set), which
// hardware_concurrency does not see: it counts every processor online.
unsigned usable_processors() {
#ifdef __linux__
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    return static_cast<unsigned>(CPU_COUNT(&set));
  }
#endif
  return std::max(1u, std::thread::hardware_concurrency());
}

struct corpus_file {
  std::string path;
  std::string bytes;
};

std::string read_file(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    throw study_error("Cannot open \"" + path + "\": " + std::strerror(errno));
  }
  std::string bytes;
  char buffer[1 << 16];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
  const bool failed = std::ferror(f) != 0;
  const int error = errno;
  std::fclose(f);
  if (failed) throw study_error("Cannot read \"" + path + "\": " + std::strerror(error));
  return bytes;
}

// The default corpus: English prose (the licence texts of base-files) and
// commented configuration and tables from required and important packages.
// Symbolic links in the licence folder (GPL -> GPL-3 and the like) are left
// out, so that no text counts twice.
std::vector<std::string> default_corpus(std::vector<std::string>& missing) {
  std::vector<std::string> paths;
  const std::filesystem::path licences = "/usr/share/common-licenses";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(licences, ec)) {
    if (entry.is_regular_file(ec) && !entry.is_symlink(ec)) paths.push_back(entry.path());
  }
  if (ec || paths.empty()) missing.push_back(licences.string() + "/*");
  std::sort(paths.begin(), paths.end());
  for (const char* path : {
           "/etc/services",     // netbase
           "/etc/protocols",    // netbase
           "/etc/login.defs",   // login
           "/etc/debconf.conf"  // debconf
       }) {
    if (std::filesystem::is_regular_file(path, ec)) {
      paths.emplace_back(path);
    } else {
      missing.emplace_back(path);
    }
  }
  return paths;
}

// One table set, as indices into the two enumerations.
struct result {
  std::uint64_t length;  // layer-3 characters over the whole corpus
  std::uint32_t layer2;
  std::uint32_t layer3;
};

// Every unordered pair of rows over `alphabet` whose first characters differ;
// the row with the lower first character takes `code0`.
std::vector<merge_rows> row_sets(std::string_view alphabet, char code0, char code1) {
  std::vector<merge_rows> sets;
  for (std::size_t f0 = 0; f0 < alphabet.size(); ++f0) {
    for (std::size_t f1 = f0 + 1; f1 < alphabet.size(); ++f1) {
      for (char s0 : alphabet) {
        for (char s1 : alphabet) {
          sets.push_back({{{{alphabet[f0], s0, code0}, {alphabet[f1], s1, code1}}}, alphabet});
        }
      }
    }
  }
  return sets;
}

std::string quoted(char c) {
  return std::string("'") + c + "'";
}

// The rows as a definition for src/layers/tables.h.
std::string definition(std::string_view name, const merge_rows& rows) {
  std::string s = "inline constexpr merge_rows " + std::string(name) + " = {{{";
  for (std::size_t i = 0; i < rows.pairs.size(); ++i) {
    const pair_row& r = rows.pairs[i];
    s +=
        (i ? ", {" : "{") + quoted(r.first) + ", " + quoted(r.second) + ", " + quoted(r.code) + "}";
  }
  s += "}}, \"" + std::string(rows.singles) + "\"};";
  return s;
}

// The layer-3 length of every file under one pair of merge tables, each file
// encoded on its own. `scratch` is reused from call to call.
std::uint64_t layer3_length(const merge_table& layer3, const std::vector<std::string>& layer2_texts,
                            std::string& scratch) {
  std::uint64_t total = 0;
  for (const std::string& text : layer2_texts) {
    scratch.clear();
    file_scanner::merge_carry carry;
    file_scanner::merge_chunk(layer3, carry, text, scratch);
    file_scanner::merge_finish(layer3, carry, scratch);
    total += scratch.size();
  }
  return total;
}

std::vector<std::string> merged(const merge_table& table, const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  out.reserve(texts.size());
  for (const std::string& text : texts) out.push_back(file_scanner::merge_text(table, text));
  return out;
}

int study(const std::vector<std::string>& args) {
  std::vector<std::string> missing;
  const std::vector<std::string> paths = args.empty() ? default_corpus(missing) : args;
  std::vector<corpus_file> corpus;
  std::uint64_t bytes = 0;
  for (const std::string& path : paths) {
    corpus.push_back({path, read_file(path)});
    bytes += corpus.back().bytes.size();
  }
  if (bytes == 0) throw study_error("The corpus is empty");

  std::printf("Corpus: %zu files, %llu bytes, each file encoded on its own\n", corpus.size(),
              static_cast<unsigned long long>(bytes));
  for (const corpus_file& f : corpus) std::printf("  %8zu  %s\n", f.bytes.size(), f.path.c_str());
  for (const std::string& path : missing)
    std::printf("  (not present, skipped)  %s\n", path.c_str());

  // Layer-1 texts are the same for every set.
  std::vector<std::string> layer1_texts;
  for (const corpus_file& f : corpus) {
    std::string bits;
    file_scanner::append_bits(f.bytes, bits);
    layer1_texts.push_back(file_scanner::encode_layer1_text(bits));
  }

  const std::vector<merge_rows> layer2_sets = row_sets(layer2_alphabet, '6', '7');
  const std::vector<merge_rows> layer3_sets = row_sets(layer3_alphabet, 'a', 'b');
  std::vector<merge_table> layer3_tables;
  for (const merge_rows& rows : layer3_sets) layer3_tables.push_back(make_merge_table(rows));

  const auto start = std::chrono::steady_clock::now();
  std::vector<result> results(layer2_sets.size() * layer3_sets.size());
  std::atomic<std::size_t> next{0};
  std::exception_ptr failure;
  std::atomic<bool> failed{false};
  auto worker = [&] {
    try {
      std::string scratch;
      while (!failed) {
        const std::size_t i = next++;
        if (i >= layer2_sets.size()) break;
        // Each layer-2 text is made once and then parsed under all layer-3 sets.
        const std::vector<std::string> layer2_texts =
            merged(make_merge_table(layer2_sets[i]), layer1_texts);
        for (std::size_t j = 0; j < layer3_sets.size(); ++j) {
          results[i * layer3_sets.size() + j] = {
              layer3_length(layer3_tables[j], layer2_texts, scratch), static_cast<std::uint32_t>(i),
              static_cast<std::uint32_t>(j)};
        }
      }
    } catch (...) {
      if (!failed.exchange(true)) failure = std::current_exception();
    }
  };
  // One thread per processor, and no more threads than layer-2 sets to share
  // out; the count printed is the number started.
  const auto threads =
      static_cast<unsigned>(std::min<std::size_t>(usable_processors(), layer2_sets.size()));
  {
    std::vector<std::jthread> pool;
    for (unsigned t = 0; t < threads; ++t) pool.emplace_back(worker);
  }
  if (failure) std::rethrow_exception(failure);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  // Shortest first; equal lengths keep the order of enumeration.
  std::stable_sort(results.begin(), results.end(),
                   [](const result& a, const result& b) { return a.length < b.length; });

  const auto per_byte = [&](std::uint64_t length) { return static_cast<double>(length) / bytes; };
  std::printf(
      "\nLayer 1 fixed as in tables.h: a permutation of its digits only relabels them, which "
      "changes no length.\n"
      "Sets: %zu layer-2 x %zu layer-3 = %zu (the order of a layer's two rows only swaps its two "
      "codes, so it is not counted).\n",
      layer2_sets.size(), layer3_sets.size(), results.size());

  const auto show = [&](const char* title, std::size_t from, std::size_t count) {
    std::printf("\n%s (characters of layer-3 code per input byte):\n", title);
    for (std::size_t k = from; k < from + count && k < results.size(); ++k) {
      const result& r = results[k];
      std::printf("%5zu. %.4f (%llu characters)\n", k + 1, per_byte(r.length),
                  static_cast<unsigned long long>(r.length));
      std::printf("  %s\n", definition("layer2_rows", layer2_sets[r.layer2]).c_str());
      std::printf("  %s\n", definition("layer3_rows", layer3_sets[r.layer3]).c_str());
    }
  };
  show("Best 5", 0, 5);
  const auto ties = std::count_if(results.begin(), results.end(),
                                  [&](const result& r) { return r.length == results[0].length; });
  std::printf("%lld sets share the best length; the first one listed comes first in enumeration.\n",
              static_cast<long long>(ties));
  show("Worst 5", results.size() >= 5 ? results.size() - 5 : 0, 5);

  std::string scratch;
  const std::uint64_t current = layer3_length(
      file_scanner::layer3_table, merged(file_scanner::layer2_table, layer1_texts), scratch);
  std::uint64_t base64 = 0;
  for (const corpus_file& f : corpus) base64 += (f.bytes.size() + 2) / 3 * 4;
  std::printf(
      "\nTables in this build: %.4f\n"
      "base64 for comparison: 4/3 = %.4f (%.4f with this corpus's padding; line wrapping not "
      "counted)\n"
      "Studied in %.1f s on %u thread%s\n",
      per_byte(current), 4.0 / 3.0, per_byte(base64), seconds, threads, threads == 1 ? "" : "s");
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    throw study_error(std::string("Cannot write standard output: ") + std::strerror(errno));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return study(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const study_error& e) {
    std::fprintf(stderr, "table_study: %s\n", e.what());
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "table_study: Out of memory\n");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "table_study: %s\n", e.what());
  }
  return 1;
}
