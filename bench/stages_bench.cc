// Throughput of every stage on English text: the bit text reader, the three
// encoder layers (on every kernel, and the floor of their memory work), the
// decoder levels (one by one and fused) and the writer.
// Counters give bytes per second of each stage's own input.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "base/grow.h"
#include "base/kernel.h"
#include "bittext/bits.h"
#include "bittext/reader.h"
#include "bittext/writer.h"
#include "dialogue/workspace.h"
#include "layers/decode.h"
#include "layers/encode.h"
#include "layers/stages.h"
#include "platform/large_blocks.h"
#include "platform/memory.h"

namespace fs = std::filesystem;
using namespace file_scanner;

namespace {

// Source bytes per benchmark input: large enough to leave the caches, small
// enough that a run stays short. BENCH_SOURCE_BYTES sets another size (the
// largest file the scan takes is 10485759 bytes).
const std::size_t source_size = [] {
  const char* bytes = std::getenv("BENCH_SOURCE_BYTES");
  return bytes != nullptr ? std::strtoull(bytes, nullptr, 10) : std::size_t{4} << 20;
}();

// English prose: the licence texts that Debian ships, repeated; a fixed
// pseudo-random word list where they are missing.
std::string make_source() {
  std::string text;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/usr/share/common-licenses", error)) {
    std::ifstream file(entry.path(), std::ios::binary);
    text.append(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  if (text.empty()) {
    static const char* const words[] = {"the ", "of ",       "and ",  "licence ", "to ",
                                        "any ", "software ", "copy ", "which ",   "you\n"};
    unsigned state = 12345;
    while (text.size() < 65536) {
      state = state * 1103515245u + 12345u;
      text += words[(state >> 16) % 10];
    }
  }
  std::string source;
  source.reserve(source_size);
  while (source.size() < source_size) {
    source.append(text, 0, std::min(text.size(), source_size - source.size()));
  }
  return source;
}

struct inputs {
  std::string source = make_source();
  std::string bits = [this] {
    std::string b;
    append_bits(source, b);
    return b;
  }();
  std::string layer1 = encode_layer1_text(bits);
  std::string layer2 = merge_text(layer2_table, layer1);
  std::string layer3 = merge_text(layer3_table, layer2);
};

// Made on first use, which each benchmark asks for before its timed loop.
const inputs& in() {
  static const inputs data;
  return data;
}

// A folder of its own for the files that the reader and writer use.
const fs::path& work_dir() {
  static const fs::path dir = [] {
    char name[] = "/tmp/file_scanner_bench.XXXXXX";
    if (::mkdtemp(name) == nullptr) std::abort();
    std::atexit([] {
      std::error_code error;
      fs::remove_all(work_dir(), error);
    });
    return fs::path(name);
  }();
  return dir;
}

void set_bytes(benchmark::State& state, std::size_t input) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input));
}

// The reader stage as the scan calls it: the file's bit text in work_text.
void bit_text_reader(benchmark::State& state) {
  const fs::path file = work_dir() / "source.txt";
  std::ofstream(file, std::ios::binary) << in().source;
  workspace ws;
  for (auto _ : state) {
    if (!append_bit_text(ws, file.native())) state.SkipWithError("cannot open the input");
    benchmark::DoNotOptimize(ws.work_text.data());
  }
  set_bytes(state, in().source.size());
}

// The encoder benchmarks run once per kernel this processor has, the
// argument naming it (0 plain, 1 lookup, 2 ssse3, 3 avx2).
void each_kernel(benchmark::internal::Benchmark* b) {
  for (const kernel k : available_kernels()) b->Arg(static_cast<int>(k));
}

kernel kernel_of(benchmark::State& state) {
  const auto k = static_cast<kernel>(state.range(0));
  state.SetLabel(std::string(kernel_name(k)));
  return k;
}

// The encoder stages as a run meets them: in each iteration the file is
// read and encoded layer by layer, as the scan and the dialogue do, starting
// with no memory kept from before (as a process starts), and only the named
// stage is timed. So each stage writes into the memory the run gives it:
// layer 1 into fresh memory that faults as it is written, layers 2 and 3 into
// what earlier passes released, all on the run's own alignment. Their kernels
// rank here as they do in the program.
void encoder_stage(benchmark::State& state, int timed) {
  const kernel k = kernel_of(state);
  const fs::path file = work_dir() / "stage_source.txt";
  std::ofstream(file, std::ios::binary) << in().source;
  workspace ws;
  std::size_t input = 0;
  for (auto _ : state) {
    std::string().swap(ws.work_text);
    std::string().swap(ws.accumulator);
    platform::release_kept_blocks();
    if (!append_bit_text(ws, file.native())) state.SkipWithError("cannot open the input");
    double seconds = 0;
    for (int layer = 1; layer <= 3; ++layer) {
      const auto start = std::chrono::steady_clock::now();
      if (layer == timed) input = ws.work_text.size();
      if (layer == 1) encode_layer1(ws, k);
      if (layer == 2) encode_layer2(ws, k);
      if (layer == 3) encode_layer3(ws, k);
      if (layer == timed) {
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      }
    }
    benchmark::DoNotOptimize(ws.work_text.data());
    state.SetIterationTime(seconds);
  }
  set_bytes(state, input);
}

void encode_layer1_stage(benchmark::State& state) {
  encoder_stage(state, 1);
}
void encode_layer2_stage(benchmark::State& state) {
  encoder_stage(state, 2);
}
void encode_layer3_stage(benchmark::State& state) {
  encoder_stage(state, 3);
}

// What an encoder stage cannot go below: the same room reserved, the whole
// input read, an output of the pass's length written once in place block by
// block, and the same hand-over, with no step computed.
void stage_floor(benchmark::State& state, const std::string& input, std::size_t output_size) {
  workspace ws;
  for (auto _ : state) {
    state.PauseTiming();
    ws.work_text = input;
    state.ResumeTiming();
    platform::reserve_text(ws.accumulator, output_size + encode_room_slack);
    const std::size_t n = ws.work_text.size();
    for (std::size_t at = 0; at < n; at += encode_block_chars) {
      const std::size_t length = std::min(encode_block_chars, n - at);
      // Read at the C library's full speed: a code text holds no zero byte.
      const void* zero = std::memchr(ws.work_text.data() + at, 0, length);
      benchmark::DoNotOptimize(zero);
      const std::size_t made = length * output_size / n;
      append_written(ws.accumulator, made, [made](char* out) {
        std::memset(out, '2', made);
        return made;
      });
    }
    ws.work_text = std::move(ws.accumulator);
    ws.accumulator = std::string();
  }
  set_bytes(state, input.size());
}
void layer1_floor(benchmark::State& state) {
  stage_floor(state, in().bits, in().layer1.size());
}
void layer2_floor(benchmark::State& state) {
  stage_floor(state, in().layer1, in().layer2.size());
}
void layer3_floor(benchmark::State& state) {
  stage_floor(state, in().layer2, in().layer3.size());
}

// The pure passes into an output that keeps its memory: the steps alone.
void layer1_pass(benchmark::State& state) {
  const kernel k = kernel_of(state);
  const std::string& bits = in().bits;
  std::string out;
  for (auto _ : state) {
    out.clear();
    layer1_carry carry;
    layer1_chunk(carry, bits, out, k);
    layer1_finish(carry, out);
    benchmark::DoNotOptimize(out.data());
  }
  set_bytes(state, in().bits.size());
}

void merge_pass(benchmark::State& state, const merge_table& table, const std::string& input) {
  const kernel k = kernel_of(state);
  std::string out;
  for (auto _ : state) {
    out.clear();
    merge_carry carry;
    merge_chunk(table, carry, input, out, k);
    merge_finish(table, carry, out);
    benchmark::DoNotOptimize(out.data());
  }
  set_bytes(state, input.size());
}
void layer2_pass(benchmark::State& state) {
  merge_pass(state, layer2_table, in().layer1);
}
void layer3_pass(benchmark::State& state) {
  merge_pass(state, layer3_table, in().layer2);
}

void decode_level_pass(benchmark::State& state, const level_table& table,
                       const std::string& input) {
  std::string out;
  for (auto _ : state) {
    out.clear();
    decode_level(table, input, out);
    benchmark::DoNotOptimize(out.data());
  }
  set_bytes(state, input.size());
}
void decode_level2(benchmark::State& state) {
  decode_level_pass(state, decode_level2_table, in().layer3);
}
void decode_level1(benchmark::State& state) {
  decode_level_pass(state, decode_level1_table, in().layer2);
}
void decode_level0(benchmark::State& state) {
  decode_level_pass(state, decode_level0_table, in().layer1);
}

// The decoder stage as the dialogue calls it: all levels, into accumulator.
void decode_levels_stage(benchmark::State& state) {
  workspace ws;
  ws.work_text = in().layer3;
  for (auto _ : state) {
    decode_levels(ws);
    benchmark::DoNotOptimize(ws.accumulator.data());
  }
  set_bytes(state, in().layer3.size());
}

void pack_pass(benchmark::State& state) {
  const std::string& bits = in().bits;
  std::string out;
  for (auto _ : state) {
    out.clear();
    pack_carry carry;
    pack_bits(carry, bits, out);
    pack_finish(carry, out);
    benchmark::DoNotOptimize(out.data());
  }
  set_bytes(state, in().bits.size());
}

// The decoder, packing and expansion, each kernel on its own, into room
// that is already there.
void decode_kernel(benchmark::State& state, kernel k) {
  const std::string& code = in().layer3;
  std::string out;
  for (auto _ : state) {
    out.clear();
    decode_code_chunk(code, out, k);
    benchmark::DoNotOptimize(out.data());
  }
  set_bytes(state, code.size());
}
void pack_kernel(benchmark::State& state, kernel k) {
  const std::string& bits = in().bits;
  std::string out;
  for (auto _ : state) {
    out.clear();
    pack_carry carry;
    pack_bits(carry, bits, out, k);
    benchmark::DoNotOptimize(out.data());
  }
  set_bytes(state, bits.size());
}
void expand_kernel(benchmark::State& state, kernel k) {
  const std::string& source = in().source;
  std::string out;
  for (auto _ : state) {
    out.clear();
    append_bits(source, out, k);
    benchmark::DoNotOptimize(out.data());
  }
  set_bytes(state, source.size());
}
const bool kernels_registered = [] {
  for (const kernel k : available_kernels()) {
    const std::string name(kernel_name(k));
    benchmark::RegisterBenchmark(("decode_code_chunk/" + name).c_str(), decode_kernel, k)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("pack_bits/" + name).c_str(), pack_kernel, k)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("append_bits/" + name).c_str(), expand_kernel, k)
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

// The writer stage: its own copy of the bit text, packed and written.
void writer_stage(benchmark::State& state) {
  if (::chdir(work_dir().c_str()) != 0) state.SkipWithError("cannot enter the work folder");
  workspace ws;
  const std::string& bits = in().bits;
  for (auto _ : state) {
    if (!write_reconstruction(ws, bits)) state.SkipWithError("cannot write");
  }
  set_bytes(state, bits.size());
}

}  // namespace

BENCHMARK(bit_text_reader)->Unit(benchmark::kMillisecond);
BENCHMARK(layer1_pass)->Apply(each_kernel)->Unit(benchmark::kMillisecond);
BENCHMARK(encode_layer1_stage)->Apply(each_kernel)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(layer1_floor)->Unit(benchmark::kMillisecond);
BENCHMARK(layer2_pass)->Apply(each_kernel)->Unit(benchmark::kMillisecond);
BENCHMARK(encode_layer2_stage)->Apply(each_kernel)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(layer2_floor)->Unit(benchmark::kMillisecond);
BENCHMARK(layer3_pass)->Apply(each_kernel)->Unit(benchmark::kMillisecond);
BENCHMARK(encode_layer3_stage)->Apply(each_kernel)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(layer3_floor)->Unit(benchmark::kMillisecond);
BENCHMARK(decode_level2)->Unit(benchmark::kMillisecond);
BENCHMARK(decode_level1)->Unit(benchmark::kMillisecond);
BENCHMARK(decode_level0)->Unit(benchmark::kMillisecond);
BENCHMARK(decode_levels_stage)->Unit(benchmark::kMillisecond);
BENCHMARK(pack_pass)->Unit(benchmark::kMillisecond);
BENCHMARK(writer_stage)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
