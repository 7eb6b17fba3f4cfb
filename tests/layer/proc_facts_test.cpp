// An exec's facts read from /proc: only what the options ask for, and no
// more memory than their bytes while their note waits.
#include <gtest/gtest.h>
#include <string>

#include "platform/linux/proc/proc_facts.h"
#include "proc_tree.h"

namespace {

using namespace linux_layer;

constexpr int PID = 4242;

class proc_facts_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        tree.add(PID, 1);
        tree.write(PID, "cmdline", std::string("/bin/true\0-x\0", 13));
        tree.write(PID, "environ", std::string("A=1\0", 4));
        tree.write(PID, "cgroup", "0::/user.slice\n");
        tree.link(PID, "exe", "/usr/bin/true");
        tree.link(PID, "cwd", "/home/me");
    }

    proc_tree tree;
    procfs proc{tree.root()};
};

TEST_F(proc_facts_test, only_the_facts_asked_for_are_read)
{
    const struct {
        facts_wanted wanted;
        bool env, cgroup, cwd, exe;
    } cases[] = {
        {{}, false, false, false, false},
        {{.environment = true}, true, false, false, false},
        {{.cgroup = true}, false, true, false, false},
        {{.cwd = true}, false, false, true, false},
        {{.exe = true}, false, false, false, true},
        {{true, true, true, true}, true, true, true, true},
    };
    for (const auto &c : cases) {
        auto f = read_exec_facts(proc, PID, 1, c.wanted, nullptr);
        ASSERT_NE(f, nullptr);
        EXPECT_TRUE(f->argv_ok);
        EXPECT_EQ(std::string(f->argv_bytes.begin(), f->argv_bytes.end()),
                  std::string("/bin/true\0-x\0", 13));
        EXPECT_EQ(f->env_ok, c.env);
        EXPECT_EQ(f->cgroup_ok, c.cgroup);
        EXPECT_EQ(f->cwd_ok, c.cwd);
        EXPECT_EQ(f->exe_ok, c.exe);
        EXPECT_EQ(f->cwd, c.cwd ? "/home/me" : "");
        EXPECT_EQ(f->exe, c.exe ? "/usr/bin/true" : "");
    }
}

// The notes waiting to be read are capped by the bytes their facts hold; a
// fact that kept a whole read buffer would hold far more than is counted.
TEST_F(proc_facts_test, the_facts_hold_their_bytes_and_no_spare_buffer)
{
    auto f = read_exec_facts(proc, PID, 1, facts_wanted{.environment = true}, nullptr);
    ASSERT_NE(f, nullptr);
    EXPECT_LT(f->argv_bytes.capacity(), 64u);
    EXPECT_LT(f->env_bytes.capacity(), 64u);
}

} // namespace
