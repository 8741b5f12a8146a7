#include "base/secure.hpp"

#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvane::secure {
namespace {

// In a child, so the test process itself stays as it was.
TEST(KeepOutOfDumps, NoCoreLimitThenNotDumpable) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        rlimit raised{RLIM_INFINITY, RLIM_INFINITY};
        ::setrlimit(RLIMIT_CORE, &raised);  // what a shell's "ulimit -c unlimited" gives
        int faults = 0;
        if (!no_core_files()) faults |= 1;
        rlimit core{};
        if (::getrlimit(RLIMIT_CORE, &core) != 0 || core.rlim_cur != 0 || core.rlim_max != 0)
            faults |= 2;
        if (::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 1) faults |= 4;  // the limit alone
        if (!not_dumpable()) faults |= 8;
        if (::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0) faults |= 16;
        ::_exit(faults);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "fault bits";
}

}  // namespace
}  // namespace quorvane::secure
