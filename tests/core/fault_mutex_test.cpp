#include <gtest/gtest.h>

#include <stdexcept>

#include "scanner/fault_mutex.hpp"

namespace quorvane {
namespace {

TEST(FaultMutex, ExceptionWhileHeldLeavesMark) {
    FaultMutex m;
    { FaultGuard g(m); }
    EXPECT_FALSE(m.faulted());
    try {
        FaultGuard g(m);
        throw std::runtime_error("boom");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(m.faulted());
    FaultGuard again(m);  // still usable
}

TEST(FaultMutex, LockedStepMarksOnlyAFailedStep) {
    FaultMutex m;
    EXPECT_EQ(locked_step(m, [] { return 7; }), 7);
    EXPECT_FALSE(m.faulted());
    EXPECT_THROW(locked_step(m, []() -> int { throw std::runtime_error("boom"); }), std::runtime_error);
    EXPECT_TRUE(m.faulted());
    EXPECT_EQ(locked_step(m, [] { return 8; }), 8);  // released after the throw
}

}  // namespace
}  // namespace quorvane
