#include "layers/kernel.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace file_scanner
