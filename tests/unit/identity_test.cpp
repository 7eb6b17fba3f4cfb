// Who ran a process and from where: container ids read from control group
// paths, and the identity facts in JSON, text (-i) and journal lines.
#include <cstring>

#include "logic_fixture.h"
#include "procdb/pid_db.h"
#include "report/lines/exit_report.h"
#include "report/lines/identity.h"

namespace {

// Sixty-four lowercase hex digits, the id length the docker, containerd, cri-o and podman rows
// accept; the near misses drop one digit or use capitals.
const std::string HEX = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

TEST(container_of, names_the_container_of_each_runtime_and_nothing_else)
{
    struct row {
        std::string path;
        const char *runtime; // null: no container
        std::string id;
    };
    // The nspawn row shows the unit escape \x2d turning into a dash in the id, and a path going on
    // below the machine scope still counts; a podman conmon scope and containerd's colon form
    // yield nothing.
    const row rows[] = {
        {"/system.slice/docker-" + HEX + ".scope", "docker", HEX},
        {"/docker/" + HEX, "docker", HEX},
        {"/system.slice/containerd.service/kubepods-besteffort-pod1.slice:cri-containerd:" + HEX,
         nullptr, ""}, // containerd's own path form is not a group of its container
        {"/kubepods.slice/kubepods-burstable.slice/kubepods-burstable-podab.slice/"
         "cri-containerd-" +
             HEX + ".scope",
         "containerd", HEX},
        {"/kubepods/burstable/pod7c1e/" + HEX, "cri", HEX},
        {"/kubepods.slice/kubepods-pod1.slice/crio-" + HEX + ".scope", "cri-o", HEX},
        {"/machine.slice/libpod-" + HEX + ".scope/container", "podman", HEX},
        {"/machine.slice/libpod-conmon-" + HEX + ".scope", nullptr, ""},
        {"/libpod_parent/libpod-" + HEX, "podman", HEX},
        {"/machine.slice/machine-debian\\x2d12.scope/payload/system.slice/cron.service",
         "systemd-nspawn", "debian-12"},
        {"/machine.slice/machine-qemu\\x2d1\\x2dvm.scope", nullptr, ""},
        {"/lxc.payload.web1/init.scope", "lxc", "web1"},
        // The innermost container is the process's.
        {"/docker/" + HEX + "/docker/" + std::string(64, 'f'), "docker", std::string(64, 'f')},
        // Near misses: a short id, capitals, a user's own group of that name.
        {"/system.slice/docker-" + HEX.substr(1) + ".scope", nullptr, ""},
        {"/docker/" + std::string(64, 'A'), nullptr, ""},
        {"/user.slice/user-1000.slice/docker.service", nullptr, ""},
        {"/" + HEX, nullptr, ""},
        {"/", nullptr, ""},
        {"", nullptr, ""},
    };
    for (const row &r : rows) {
        std::optional<container_ref> c = container_of(r.path);
        // A null runtime means container_of must return no value at all, not an empty one.
        if (!r.runtime) {
            EXPECT_FALSE(c) << r.path;
            continue;
        }
        // ASSERT ends the whole test on a miss, so c is never dereferenced when empty.
        ASSERT_TRUE(c) << r.path;
        EXPECT_EQ(c->runtime, r.runtime) << r.path;
        EXPECT_EQ(c->id, r.id) << r.path;
    }
}

class identity_test : public logic_test {
protected:
    // Init at 1 above sshd at 500 puts 731 at depth 2, hence the four-space indent and "depth":2
    // below; user 1000 and terminal 34819 supply the login and tty names.
    void SetUp() override
    {
        logic_test::SetUp();
        fake::add(1, 0, {"init"});
        fake::add(500, 1, {"sshd"});
        fake::k.users[1000] = "alice";
        fake::k.terminals[34819] = "pts/3";
    }

    // pid 731, run by alice's login from pts/3 in a docker container, below 500.
    fake::process &known_731()
    {
        fake::process &p = fake::add(731, 500, {"curl", "-s"});
        p.uid = 65534;
        p.cgroup = "/system.slice/docker-" + HEX + ".scope";
        p.identity.login_uid = 1000;
        p.identity.ki_sid = 7;
        p.identity.ki_tdev = 34819;
        p.identity.ns_pid = 12;
        // The id b00t:731:4711 joins the fake boot id, the pid and boot_start; the parent's id
        // joins 500 and 99 the same way.
        p.identity.boot_start = 4711;
        p.parent = {500, 99, "bash", "/usr/bin/bash"};
        p.start = p.exec_time = {1765343700, 0};
        return p;
    }
};

TEST_F(identity_test, json_lines_carry_every_fact_and_the_same_id_at_the_end)
{
    run_settings.json = run_settings.timing = true;
    known_731();
    EXPECT_EQ(report(731),
              R"({"event":"exec","time":"2025-12-10T05:15:00.000000Z","pid":731,"ppid":500,)"
              R"("depth":2,"argv":["curl","-s"],"id":"b00t:731:4711","parent_id":"b00t:500:99",)"
              R"("parent_name":"bash","parent_exe":"/usr/bin/bash","login_uid":1000,)"
              R"("login_user":"alice","session":7,"tty":"pts/3","container_id":")" +
                  HEX + R"(","container_runtime":"docker","ns_pid":12})" + "\n");
    // Taken before the exit report so that only the exit entry is searched.
    size_t before = written().size();
    // Two seconds past the exec time, so the exit entry reads time_s 2.000.
    fake::k.clock = {1765343702, 0};
    report_exit(731, end_of(0));
    EXPECT_NE(written().find(R"("time_s":2.000,"id":"b00t:731:4711"})", before), std::string::npos)
        << written().substr(before);
}

TEST_F(identity_test, facts_not_known_are_null_in_json_and_left_out_of_text)
{
    // A bare record: no login uid (4294967295), no terminal, no session,
    // no start, a parent the platform cannot tell, an ordinary group.
    run_settings.json = true;
    fake::process &p = fake::add(731, 500, {"true"});
    p.cgroup = "/user.slice/user-1000.slice/session-3.scope";
    // The parent lookup fails, so every parent field is null; with no boot_start set, the
    // process's own id is null too.
    p.fail_parent = true;
    EXPECT_NE(report(731).find(R"("id":null,"parent_id":null,"parent_name":null,)"
                               R"("parent_exe":null,"login_uid":null,"login_user":null,)"
                               R"("session":null,"tty":null,"container_id":null,)"
                               R"("container_runtime":null,"ns_pid":null})"),
              std::string::npos);

    // restart drops the fake processes, so the ancestry is rebuilt before the second report.
    restart();
    run_settings.show_identity = true;
    fake::add(1, 0, {"init"});
    fake::add(500, 1, {"sshd"});
    fake::add(731, 500, {"true"}).fail_parent = true;
    // Without timing the exec line has no plus mark; with -i and nothing known, it has no braces
    // either.
    EXPECT_EQ(report(731), "    731 true\n") << "nothing known, nothing written";
}

TEST_F(identity_test, a_parent_other_than_the_records_is_none_of_its_exec)
{
    // The creator ended and another process took the pid over: the
    // platform's parent is not the one the line names.
    run_settings.show_identity = true;
    fake::process &p = known_731();
    // The record names parent 500 while the platform now reports 1 with another start, so every
    // parent field is dropped but the process's own id stays.
    p.parent = {1, 1, "init", "/sbin/init"};
    std::string line = report(731);
    EXPECT_EQ(line.find("parent"), std::string::npos) << line;
    EXPECT_NE(line.find("id=b00t:731:4711 "), std::string::npos) << line;
}

TEST_F(identity_test, text_shows_them_only_with_i_and_each_end_keeps_the_id)
{
    run_settings.timing = true;
    known_731();
    EXPECT_EQ(report(731), "    731+ curl -s\n");
    // A count of zero shows the parent is not even looked up when -i is off.
    EXPECT_EQ(fake::k.queries.parent, 0) << "text without -i asks for nothing of it";

    restart();
    run_settings.timing = run_settings.show_identity = true;
    fake::add(1, 0, {"init"});
    fake::add(500, 1, {"sshd"});
    // The word it's checks the shell quoting after the braces: it becomes 'it'\''s'.
    known_731().argv = {"it's"};
    EXPECT_EQ(report(731), "    731+ {id=b00t:731:4711 parent_id=b00t:500:99 parent=bash "
                           "parent_exe=/usr/bin/bash login_uid=1000 login=alice session=7 "
                           "tty=pts/3 container=" +
                               HEX + " runtime=docker ns_pid=12} 'it'\\''s'\n");
    // A new exec time with the clock one second on makes the report a second exec of the same
    // process: a minus line with time=1.000s and the id, compared over its first 45 characters.
    fake::k.procs[731].exec_time = fake::k.clock = {1765343701, 0};
    EXPECT_EQ(report(731).substr(0, 45), "    731- it's execed time=1.000s id=b00t:731:")
        << "the re-exec line names the process that exec'd again";
    // The end is timed from that re-exec, and the clock has not moved, hence time=0.000s.
    report_exit(731, end_of(0));
    EXPECT_NE(written().find("exited status=0 time=0.000s id=b00t:731:4711\n"), std::string::npos)
        << written();
}

TEST_F(identity_test, a_jail_and_a_login_name_stand_where_the_platform_has_them)
{
    // FreeBSD's record: the jail for the container, the login name without
    // an audit uid, its process session.
    run_settings.json = true;
    fake::process &p = fake::add(731, 500, {"sh"});
    // The jail number 3 becomes the container id with runtime jail, and bob fills login_user
    // beside a null login_uid.
    p.identity.ki_jid = 3;
    strcpy(p.identity.ki_login, "bob");
    p.identity.ki_sid = 640;
    p.cgroup = "/docker/" + HEX; // never read over the jail
    std::string line = report(731);
    EXPECT_NE(line.find(R"("login_uid":null,"login_user":"bob","session":640,)"), std::string::npos)
        << line;
    EXPECT_NE(line.find(R"("container_id":"3","container_runtime":"jail")"), std::string::npos)
        << line;
}

TEST_F(identity_test, no_boot_id_means_no_ids)
{
    run_settings.show_identity = true;
    // With the boot id cleared, neither this process nor its parent gets an id, and the parent
    // name opens the braces.
    fake::k.boot_id.clear();
    known_731();
    std::string line = report(731);
    EXPECT_EQ(line.find(" id="), std::string::npos) << line;
    EXPECT_EQ(line.find("parent_id="), std::string::npos) << line;
    EXPECT_NE(line.find("{parent=bash "), std::string::npos) << line;
}

} // namespace
