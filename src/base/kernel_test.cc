#include "base/kernel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <span>
#include <string_view>

namespace file_scanner {
namespace {

// CI runs the whole suite once for each kernel, by FILE_SCANNER_KERNEL: this
// says which one the passes run, and skips, visibly, where the processor
// lacks the one asked for.
TEST(Kernel, TheEnvironmentChoosesTheDefault) {
  const std::span<const kernel> all = available_kernels();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.front(), kernel::plain);
  const char* const name = std::getenv("FILE_SCANNER_KERNEL");
  if (name == nullptr || *name == '\0') {
    EXPECT_EQ(default_kernel(), all.back());
    return;
  }
  for (const kernel k : all) {
    if (kernel_name(k) == std::string_view(name)) {
      EXPECT_EQ(default_kernel(), k);
      return;
    }
  }
  GTEST_SKIP() << "FILE_SCANNER_KERNEL=" << name << " is no kernel this processor runs; the passes"
               << " run " << kernel_name(default_kernel());
}

// A kernel named by a caller runs as itself where the processor has it, and
// otherwise as the fastest one it has: never as instructions it lacks.
TEST(Kernel, AKernelThisProcessorLacksRunsAsTheFastestItHas) {
  const std::span<const kernel> all = available_kernels();
  for (const kernel k :
       {kernel::plain, kernel::lookup, kernel::ssse3, kernel::avx2, kernel::avx512}) {
    const bool has = std::find(all.begin(), all.end(), k) != all.end();
    EXPECT_EQ(runnable_kernel(k), has ? k : all.back()) << kernel_name(k);
  }
}

}  // namespace
}  // namespace file_scanner
