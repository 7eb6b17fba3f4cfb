// Who ran it and from where in journal entries: a field per fact that is
// known, none for the others, and the id on the timing entries.
#include "run_fixture.h"

namespace {

using strings = std::vector<std::string>;

// The fields of entry that start with FORKLOG_ and name identity facts.
strings identity_fields(const strings &entry)
{
    strings found;
    for (const std::string &f : entry)
        for (const char *name :
             {"FORKLOG_ID=", "FORKLOG_PARENT_", "FORKLOG_LOGIN_",
              "FORKLOG_SESSION=", "FORKLOG_TTY=", "FORKLOG_CONTAINER_", "FORKLOG_NS_PID="})
            if (f.rfind(name, 0) == 0)
                found.push_back(f);
    return found;
}

class identity_journal_test : public run_test {};

TEST_F(identity_journal_test, known_facts_are_fields_and_unknown_ones_none)
{
    fake::process &p = fake::add(4242, 1, {"make"});
    p.identity.login_uid = 0; // root's login is a login
    p.identity.ki_sid = 2;
    p.identity.boot_start = 88;
    p.identity.ki_tdev = 1025; // a terminal the platform cannot name
    p.parent = {1, 1, "init", ""};
    p.cgroup = "/machine.slice/machine-web.scope/payload";
    fake::k.users[0] = "root";
    batch({fake::proc_note(4242, os::NOTE_EXEC)});
    fake::k.ended_children = {{4242, 0}};
    batch({fake::signal_note(os::SIGNO_CHLD)});
    testing::internal::CaptureStderr();
    EXPECT_EQ(run_words({"-J", "-t", "make"}), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(fake::k.journal.size(), 2u);
    EXPECT_EQ(identity_fields(fake::k.journal[0]),
              (strings{"FORKLOG_ID=b00t:4242:88", "FORKLOG_PARENT_ID=b00t:1:1",
                       "FORKLOG_PARENT_NAME=init", "FORKLOG_LOGIN_UID=0", "FORKLOG_LOGIN_USER=root",
                       "FORKLOG_SESSION=2", "FORKLOG_CONTAINER_ID=web",
                       "FORKLOG_CONTAINER_RUNTIME=systemd-nspawn"}));
    EXPECT_EQ(identity_fields(fake::k.journal[1]), strings{"FORKLOG_ID=b00t:4242:88"})
        << "the end of the process carries its id";
    for (const std::string &f : fake::k.journal[0]) {
        if (f.rfind("MESSAGE=", 0) == 0) {
            EXPECT_EQ(f, "MESSAGE=4242+ make") << "text without -i as it was";
        }
    }
}

} // namespace
