/*
 * Checks the sum of resident memory over a process and all its descendants, as read from a proc
 * folder. Each process's stat file yields its parent, the parent links yield the tree, and the
 * page counts in the statm files are added up and turned into bytes. The steps are tested first on
 * plain data, then on a made-up proc folder with known numbers, and last on real child processes.
 */
#include "shell/memory_report.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

namespace fs = std::filesystem;

namespace {

TEST(ParentId, ReadAfterTheLastParenthesis) {
    // A process name may itself hold spaces and parentheses, so fields are counted from the last
    // ")": in "77 (a) b) (c) R 42" the state R follows it, then the parent 42. A parent of 0 or
    // below counts as none.
    const std::vector<std::pair<std::string, std::optional<shell::ProcessId>>> cases = {
        {"1234 (bash) S 1000 1234 1234 0 -1", 1000},
        {"77 (a) b) (c) R 42 77 77", 42},
        {"77 (name with spaces) S 5 77", 5},
        {"1 (init) S 0 1 1", std::nullopt},
        {"1 (x) S", std::nullopt},
        {"1 (x) S -3 1", std::nullopt},
        {"no parenthesis 5", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [stat, expected] : cases) EXPECT_EQ(shell::parse_parent_id(stat), expected) << stat;
}

TEST(DescendantIds, AnyDepthAndCyclesEnd) {
    // The map leads from child to parent. 40 belongs to 10 through 13, 12 and 11; 30 and 31 name
    // each other, so a walk that did not remember visited ids would never end. The root is in the
    // result even if the map is empty.
    const std::unordered_map<shell::ProcessId, shell::ProcessId> parents = {{11, 10}, {12, 11}, {13, 12}, {20, 1},
                                                                            {21, 20}, {30, 31}, {31, 30}, {40, 13}};
    EXPECT_EQ(shell::descendant_ids(parents, 10), (std::unordered_set<shell::ProcessId>{10, 11, 12, 13, 40}));
    EXPECT_EQ(shell::descendant_ids(parents, 30), (std::unordered_set<shell::ProcessId>{30, 31}));
    EXPECT_EQ(shell::descendant_ids({}, 5), (std::unordered_set<shell::ProcessId>{5}));
}

TEST(ProcessTree, SumsResidentSetsOfAProcFolder) {
    char pattern[] = "/tmp/proc-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path proc = pattern;
    // An empty statm text leaves the file out, which is what a process that ends during the
    // reading looks like.
    const auto process = [&proc](int id, int parent, const std::string& statm) {
        fs::create_directories(proc / std::to_string(id));
        std::ofstream(proc / std::to_string(id) / "stat") << id << " (p) x) S " << parent << " 0 0\n";
        if (!statm.empty()) std::ofstream(proc / std::to_string(id) / "statm") << statm;
    };
    process(100, 1, "900 10 3 1 0 5 0\n");
    process(101, 100, "900 20 3 1 0 5 0\n");
    process(102, 101, "900 30 3 1 0 5 0\n");
    process(103, 1, "900 1000 3 1 0 5 0\n");  // not ours
    process(104, 100, "");                    // vanished: adds nothing
    // The real /proc also has entries that are not process ids; this one must be passed over.
    fs::create_directories(proc / "self");
    const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    // The second number in statm is the resident page count: 10 + 20 + 30 = 60 pages for 100, 101
    // and 102.
    EXPECT_EQ(shell::process_tree_resident_bytes(proc, 100), 60 * page);
    EXPECT_EQ(shell::process_tree_resident_bytes(proc / "missing", 100), 0u);
    fs::remove_all(proc);
}

// Reads the figure independently of the code under test. For a process that is gone the stream
// fails and the result is 0.
std::uint64_t resident_of(pid_t id) {
    std::ifstream statm("/proc/" + std::to_string(id) + "/statm");
    std::uint64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

TEST(ProcessTree, CountsChildrenAndGrandchildrenOfThisProcess) {
    // A child that starts a grandchild; both sleep until killed.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // Child and parent both call setpgid, so the group exists whichever of them runs first. The
    // grandchild inherits it, and the later kill of the whole group reaches both. If exec fails,
    // _exit ends the copy before it can go on running tests.
    if (child == 0) {
        ::setpgid(0, 0);
        if (::fork() == 0) ::execlp("sleep", "sleep", "30", nullptr);
        ::execlp("sleep", "sleep", "30", nullptr);
        ::_exit(1);
    }
    ::setpgid(child, child);
    // Wait until the grandchild appears under the child.
    std::optional<pid_t> grandchild;
    // Polls at most 200 times with 10 ms between tries, about two seconds, then gives up.
    for (int attempt = 0; attempt < 200 && !grandchild; ++attempt) {
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::ifstream stat(entry.path() / "stat");
            std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
            // A process that vanished during the scan gives an empty text and so no parent, which
            // never equals the child's id.
            if (shell::parse_parent_id(text) == static_cast<shell::ProcessId>(child)) {
                grandchild = std::stoi(entry.path().filename().string());
            }
        }
        if (!grandchild) ::usleep(10'000);
    }
    ASSERT_TRUE(grandchild);
    // Both must have become "sleep": until then they are copies of this test.
    const auto is_sleep = [](pid_t id) {
        std::ifstream comm("/proc/" + std::to_string(id) + "/comm");
        std::string name;
        comm >> name;
        return name == "sleep";
    };
    for (int attempt = 0; attempt < 200 && !(is_sleep(child) && is_sleep(*grandchild)); ++attempt) {
        ::usleep(10'000);
    }

    const auto tree_total = [&] { return resident_of(::getpid()) + resident_of(child) + resident_of(*grandchild); };
    // This process's own figure moves while it reads /proc: the report must lie between a
    // reading taken just before it and one taken just after, give or take a little.
    const std::uint64_t before = tree_total();
    const std::uint64_t reported = shell::mail_memory();
    const std::uint64_t after = tree_total();
    // Must be read before the kill, since ended processes have no resident memory left to report.
    const std::uint64_t children = resident_of(child) + resident_of(*grandchild);
    ::kill(-child, SIGKILL);
    ::waitpid(child, nullptr, 0);

    // One MiB of tolerance. It is added on either side and never subtracted, because these
    // unsigned values would wrap around below zero.
    constexpr std::uint64_t slack = 1024 * 1024;
    EXPECT_GT(children, 0u);
    EXPECT_GE(reported + slack, std::min(before, after));
    EXPECT_LE(reported, std::max(before, after) + slack);
    // Shows that the children were really counted: the report exceeds what this process holds
    // alone.
    EXPECT_GT(reported, resident_of(::getpid()));
}

}  // namespace
