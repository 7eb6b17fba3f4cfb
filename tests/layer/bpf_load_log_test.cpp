// libbpf's messages of a failed load become one line naming the program and
// the verifier's reason, never the verifier's statistics or raw control bytes.
#include <cerrno>
#include <gtest/gtest.h>
#include <string>

#include "platform/linux/sources/ebpf/bpf_load_log.h"

namespace {

using linux_layer::load_failure_reason;

// One libbpf log, the reason load_failure_reason is expected to draw from it, and whether that
// reason should come from the verifier's log block.
struct log_case {
    const char *what;
    int error; // the load's errno
    std::string log;
    std::string reason;
    bool verifier;
};

// The cases expect the following results. Inside the BEGIN/END PROG LOAD LOG block, the reason is
// the line that is neither register state, a source echo nor a statistic such as "processed" or
// "verification time", prefixed with the program's name. Without such a line, the reason is the
// last libbpf line other than the object and skeleton summaries, with "libbpf: prog 'x': "
// shortened to "x: ". The escape byte becomes "?", and an empty log gives an empty reason.
const log_case CASES[] = {
    {"a verifier rejection", EACCES,
     "libbpf: prog 'on_exec': BPF program load failed: Permission denied\n"
     "libbpf: prog 'on_exec': -- BEGIN PROG LOAD LOG --\n"
     "0: R1=ctx(off=0,imm=0) R10=fp0\n"
     "; int BPF_PROG(on_exec, struct task_struct *task)\n"
     "R1 unbounded memory access, make sure to bounds check any such access\n"
     "processed 1052 insns (limit 1000000) max_states_per_insn 2 total_states 61\n"
     "-- END PROG LOAD LOG --\n"
     "libbpf: prog 'on_exec': failed to load: -13\n"
     "libbpf: failed to load object 'forklog_bpf'\n",
     "on_exec: R1 unbounded memory access, make sure to bounds check any such access", true},
    {"a helper the kernel lacks, then its statistics", EINVAL,
     "libbpf: prog 'on_exec': -- BEGIN PROG LOAD LOG --\n"
     "unknown func bpf_loop#181\n"
     "verification time 38 usec\n"
     "stack depth 0+0\n"
     "processed 12 insns (limit 1000000)\n"
     "-- END PROG LOAD LOG --\n",
     "on_exec: unknown func bpf_loop#181", true},
    {"no verifier log: libbpf's last word but its summary", EINVAL,
     "libbpf: map 'events': failed to create: Invalid argument(-22)\n"
     "libbpf: failed to load object 'forklog_bpf'\n",
     "map 'events': failed to create: Invalid argument(-22)", false},
    {"a program the verifier passed, then no descriptor for it", EMFILE,
     "libbpf: prog 'on_exec': BPF program load failed: Too many open files\n"
     "libbpf: prog 'on_exec': -- BEGIN PROG LOAD LOG --\n"
     "Validating copy_step() func#2...\n"
     "Func#2 ('copy_step') is safe for any args that match its prototype\n"
     "processed 900 insns (limit 1000000)\n"
     "-- END PROG LOAD LOG --\n"
     "libbpf: prog 'on_exec': failed to load: -24\n"
     "libbpf: failed to load object 'forklog_bpf'\n"
     "libbpf: failed to load BPF skeleton 'forklog_bpf': -24\n",
     "on_exec: failed to load: -24", false},
    {"a program that failed to attach", EMFILE,
     "libbpf: prog 'on_fork': failed to auto-attach: -24\n", "on_fork: failed to auto-attach: -24",
     false},
    {"control bytes in the log", EINVAL, "libbpf: bad \x1b[2J name\n", "bad ?[2J name", false},
    {"nothing said", EINVAL, "", "", false},
};

TEST(bpf_load_log, a_failed_load_is_told_by_program_and_reason)
{
    for (const log_case &c : CASES) {
        // Starting from the opposite of the expected flag shows that the function writes the
        // out-parameter in every case, rather than leaving it untouched.
        bool verifier = !c.verifier;
        // The case's description labels any failure, since all cases run in one test.
        EXPECT_EQ(load_failure_reason(c.log, c.error, &verifier), c.reason) << c.what;
        EXPECT_EQ(verifier, c.verifier) << c.what;
    }
}

} // namespace
