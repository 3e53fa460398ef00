// Throughput of every stage on English text: the bit text reader, the three
// encoder layers, the decoder levels (one by one and fused) and the writer.
// Counters give bytes per second of each stage's own input.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "bittext/bits.h"
#include "bittext/reader.h"
#include "bittext/writer.h"
#include "dialogue/workspace.h"
#include "layers/decode.h"
#include "layers/encode.h"
#include "layers/kernel.h"
#include "layers/stages.h"

namespace fs = std::filesystem;
using namespace file_scanner;

namespace {

// Source bytes per benchmark input: large enough to leave the caches, small
// enough that a run stays short.
constexpr std::size_t source_size = std::size_t{4} << 20;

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

// The encoder stages as the scan and the dialogue call them, hand-over
// included; only the copy of the input is left out of the timing.
template <void (*Stage)(workspace&)>
void encoder_stage(benchmark::State& state, const std::string& input) {
  workspace ws;
  for (auto _ : state) {
    state.PauseTiming();
    ws.work_text = input;
    state.ResumeTiming();
    Stage(ws);
    benchmark::DoNotOptimize(ws.work_text.data());
  }
  set_bytes(state, input.size());
}

void encode_layer1_stage(benchmark::State& state) {
  encoder_stage<encode_layer1>(state, in().bits);
}
void encode_layer2_stage(benchmark::State& state) {
  encoder_stage<encode_layer2>(state, in().layer1);
}
void encode_layer3_stage(benchmark::State& state) {
  encoder_stage<encode_layer3>(state, in().layer2);
}

// The pure passes into an output that keeps its memory: the steps alone.
void layer1_pass(benchmark::State& state) {
  std::string out;
  for (auto _ : state) {
    out.clear();
    layer1_carry carry;
    layer1_chunk(carry, in().bits, out);
    layer1_finish(carry, out);
    benchmark::DoNotOptimize(out.data());
  }
  set_bytes(state, in().bits.size());
}

void merge_pass(benchmark::State& state, const merge_table& table, const std::string& input) {
  std::string out;
  for (auto _ : state) {
    out.clear();
    merge_carry carry;
    merge_chunk(table, carry, input, out);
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
  std::string out;
  for (auto _ : state) {
    out.clear();
    pack_carry carry;
    pack_bits(carry, in().bits, out);
    pack_finish(carry, out);
    benchmark::DoNotOptimize(out.data());
  }
  set_bytes(state, in().bits.size());
}

// The decoder, packing and expansion, each kernel on its own, into room
// that is already there.
void decode_kernel(benchmark::State& state, kernel k) {
  std::string out;
  for (auto _ : state) {
    out.clear();
    decode_code_chunk(in().layer3, out, k);
    benchmark::DoNotOptimize(out.data());
  }
  set_bytes(state, in().layer3.size());
}
void pack_kernel(benchmark::State& state, kernel k) {
  std::string out;
  for (auto _ : state) {
    out.clear();
    pack_carry carry;
    pack_bits(carry, in().bits, out, k);
    benchmark::DoNotOptimize(out.data());
  }
  set_bytes(state, in().bits.size());
}
void expand_kernel(benchmark::State& state, kernel k) {
  std::string out;
  for (auto _ : state) {
    out.clear();
    append_bits(in().source, out, k);
    benchmark::DoNotOptimize(out.data());
  }
  set_bytes(state, in().source.size());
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
  for (auto _ : state) {
    if (!write_reconstruction(ws, in().bits)) state.SkipWithError("cannot write");
  }
  set_bytes(state, in().bits.size());
}

}  // namespace

BENCHMARK(bit_text_reader)->Unit(benchmark::kMillisecond);
BENCHMARK(layer1_pass)->Unit(benchmark::kMillisecond);
BENCHMARK(encode_layer1_stage)->Unit(benchmark::kMillisecond);
BENCHMARK(layer2_pass)->Unit(benchmark::kMillisecond);
BENCHMARK(encode_layer2_stage)->Unit(benchmark::kMillisecond);
BENCHMARK(layer3_pass)->Unit(benchmark::kMillisecond);
BENCHMARK(encode_layer3_stage)->Unit(benchmark::kMillisecond);
BENCHMARK(decode_level2)->Unit(benchmark::kMillisecond);
BENCHMARK(decode_level1)->Unit(benchmark::kMillisecond);
BENCHMARK(decode_level0)->Unit(benchmark::kMillisecond);
BENCHMARK(decode_levels_stage)->Unit(benchmark::kMillisecond);
BENCHMARK(pack_pass)->Unit(benchmark::kMillisecond);
BENCHMARK(writer_stage)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
