#include "shell/thread.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <thread>

namespace {

// Touches `bytes` of this thread's stack, one byte a page, from the top down
// as the stack grows; a stack smaller than that ends the process.
[[gnu::noinline]] std::size_t use_stack(std::size_t bytes) {
    constexpr std::size_t most = 12u << 20;
    volatile unsigned char block[most];
    for (std::size_t at = bytes; at >= 4096; at -= 4096) block[at - 1] = static_cast<unsigned char>(at >> 12);
    std::size_t sum = 0;
    for (std::size_t at = bytes; at >= 4096; at -= 4096) sum += block[at - 1];
    return sum;
}

// Twelve MiB on a thread of sixteen: more than the stack a thread gets by
// default on Linux (8 MiB) or Windows (1 or 2 MiB), so this passes only when
// the size asked for is the size given.
TEST(RunWithStack, TheWorkRunsOnAThreadWithTheStackAskedFor) {
    const auto caller = std::this_thread::get_id();
    std::thread::id worker;
    std::size_t sum = 0;
    const auto ran = shell::run_with_stack(16u << 20, [&] {
        worker = std::this_thread::get_id();
        sum = use_stack(12u << 20);
    });
    ASSERT_TRUE(ran.has_value()) << ran.error().message;
    EXPECT_NE(worker, caller);
    EXPECT_NE(worker, std::thread::id{});
    // The thread has ended and its writes are seen: one 1..255 value per page.
    EXPECT_GT(sum, 0u);
}

TEST(RunWithStack, StacksNoSystemGivesAreRefusedAndNothingRuns) {
    const struct {
        const char* name;
        std::size_t size;
        shell::ErrorKind kind;
    } cases[] = {
        {"none", 0, shell::ErrorKind::invalid},
        {"one byte under the least", shell::min_thread_stack - 1, shell::ErrorKind::invalid},
        {"more than any address space", std::numeric_limits<std::size_t>::max() / 2,
         shell::ErrorKind::platform},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool ran_work = false;
        const auto ran = shell::run_with_stack(c.size, [&] { ran_work = true; });
        ASSERT_FALSE(ran.has_value());
        EXPECT_EQ(ran.error().kind, c.kind) << ran.error().message;
        EXPECT_FALSE(ran_work);
    }
}

TEST(RunWithStack, TheLeastStackIsEnough) {
    bool ran_work = false;
    const auto ran = shell::run_with_stack(shell::min_thread_stack, [&] { ran_work = true; });
    ASSERT_TRUE(ran.has_value()) << ran.error().message;
    EXPECT_TRUE(ran_work);
}

}  // namespace
