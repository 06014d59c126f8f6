// A test case run in a forked child, so that what it changes about the process (a mount namespace,
// a seccomp filter, capabilities, HOME) goes with the child. HOME and XDG_DATA_HOME lie in a
// temporary folder on /tmp's file system; the child's failures are printed there and fail the
// test here.
#pragma once

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

namespace quorvane::testing {

inline constexpr int kSkippedCase = 77;

// The running test's result parts when the child began: only what failed after counts, since the
// test may have failed before, in an earlier child.
inline int& child_case_start() {
    static int start = 0;
    return start;
}

inline bool child_case_failed() {
    const ::testing::TestResult& result = *::testing::UnitTest::GetInstance()->current_test_info()->result();
    for (int i = child_case_start(); i < result.total_part_count(); ++i) {
        if (result.GetTestPartResult(i).failed()) return true;
    }
    return false;
}

// Ends a case that cannot go on here as skipped, unless it has failed already.
[[noreturn]] inline void skip_case(const std::string& why) {
    std::printf("skipped: %s\n", why.c_str());
    std::fflush(nullptr);
    _exit(child_case_failed() ? 1 : kSkippedCase);
}

// Runs `body` in a child, given its temporary folder `base`, with HOME at base/home; in a mount
// namespace of its own with nothing shared back when `own_mounts`.
inline void in_child_case(bool own_mounts, const std::function<void(const std::filesystem::path& base)>& body) {
    namespace fs = std::filesystem;
    if (own_mounts && geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
    char tmpl[] = "/tmp/qv-case-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path base = tmpl;
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        child_case_start() = ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
        if (own_mounts && (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)) {
            skip_case(std::string("no private mount namespace: ") + std::strerror(errno));
        }
        fs::create_directories(base / "home" / ".local" / "share");
        setenv("HOME", (base / "home").c_str(), 1);
        setenv("XDG_DATA_HOME", (base / "home" / ".local" / "share").c_str(), 1);
        unsetenv("WINDIR");
        body(base);
        std::fflush(nullptr);
        _exit(child_case_failed() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // rm copes with paths longer than PATH_MAX.
    if (std::system(("rm -rf '" + base.string() + "'").c_str()) != 0) std::fprintf(stderr, "%s stays\n", base.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << "the case ended abnormally";
    if (WEXITSTATUS(status) == kSkippedCase) GTEST_SKIP() << "the case skipped (see its output above)";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the case failed (see its output above)";
}

}  // namespace quorvane::testing
