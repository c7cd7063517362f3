#include "platform/media/ProcessMemory.h"

#include <cstring>
#include <memory>

#include <gtest/gtest.h>

namespace korvanto::media {
namespace {

TEST(ProcessMemory, PeakGrowsAfterABigAllocation) {
    const auto before = ProcessMemory::footprint();
    ASSERT_GT(before.current, 0u);
    ASSERT_GE(before.lifetimePeak, before.current);
    constexpr std::size_t size = std::size_t{256} << 20;
    auto block = std::make_unique<char[]>(size);
    std::memset(block.get(), 1, size);  // touched, so it is resident
    const auto during = ProcessMemory::footprint();
    EXPECT_GE(during.current, before.current + size / 2);
    EXPECT_GE(during.lifetimePeak, before.lifetimePeak + size / 2);
    volatile char keep = block[size - 1];
    (void)keep;
    block.reset();
    EXPECT_GE(ProcessMemory::footprint().lifetimePeak, during.lifetimePeak);
}

}  // namespace
}  // namespace korvanto::media
