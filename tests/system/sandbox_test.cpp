// The Linux layer where the system gives less than this machine: openat2 refused by a sandbox's
// seccomp filter (EPERM), or missing (ENOSYS), and a kernel without statx's mount id and
// mount-root attribute. Each case runs in a forked child: the filter, a private mount namespace
// and a temporary HOME go with it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/openat2.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/app_state.hpp"
#include "commands/commands.hpp"
#include "commands/recycle.hpp"
#include "platform/linux/linux_fs.hpp"
#include "scanner/location.hpp"
#include "scanner/walk.hpp"
#include "support/child_case.hpp"
#include "support/item_rows.hpp"
#include "support/scan_fs.hpp"
#include "support/scan_helpers.hpp"
#include "system/trash_files.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quorvane;
using linux_fs::MountIdSource;
using nlohmann::json;
namespace qt = quorvane::testing;
using quorvane::testing::read_all;
using quorvane::testing::write_file;


#if defined(__x86_64__)
constexpr std::uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
constexpr std::uint32_t kArch = 0;
#endif

std::atomic<int> g_trapped{0};

// What the filter's signal does: the call returns EPERM, and it is counted.
void refuse_trapped(int, siginfo_t*, void* context) {
    auto* uc = static_cast<ucontext_t*>(context);
#if defined(__x86_64__)
    uc->uc_mcontext.gregs[REG_RAX] = -EPERM;
#elif defined(__aarch64__)
    uc->uc_mcontext.regs[0] = static_cast<unsigned long long>(-EPERM);
#endif
    g_trapped.fetch_add(1);
}

// From here on openat2, and nothing else, fails with `code` in this process and every thread it
// starts, as a container's seccomp filter makes it fail; with `counted`, by a signal that fails it
// with EPERM and counts the calls in g_trapped.
bool refuse_openat2(int code, bool counted = false) {
    const std::uint32_t action = counted ? SECCOMP_RET_TRAP : SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(code) & SECCOMP_RET_DATA);
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, action),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog program {};
    program.len = sizeof filter / sizeof filter[0];
    program.filter = filter;
    if (counted) {
        struct sigaction on_trap {};
        on_trap.sa_sigaction = refuse_trapped;
        on_trap.sa_flags = SA_SIGINFO;
        if (code != EPERM || ::sigaction(SIGSYS, &on_trap, nullptr) != 0) return false;
    }
    if (kArch == 0 || ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &program) != 0) {
        return false;
    }
    struct open_how how {};
    how.flags = O_PATH | O_CLOEXEC;
    const long fd = ::syscall(SYS_openat2, AT_FDCWD, "/", &how, sizeof how);
    g_trapped = 0;
    return fd < 0 && errno == code;
}

// Root without the power to pass by permissions, so that a folder of mode 000 is denied.
bool without_permission_override() {
    struct __user_cap_header_struct header {_LINUX_CAPABILITY_VERSION_3, 0};
    struct __user_cap_data_struct data[2] {};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) data[cap / 32].effective &= ~(1u << (cap % 32));
    return ::syscall(SYS_capset, &header, data) == 0;
}

// The case runs in a child, with a mount namespace of its own when `own_mounts`, and HOME and
// XDG_DATA_HOME in a temporary folder on /tmp's file system.
void in_child(bool own_mounts, const std::function<void(const fs::path& home)>& body) {
    qt::in_child_case(own_mounts, [&](const fs::path& base) { body(base / "home"); });
}

bool bind(const fs::path& from, const fs::path& to) {
    if (mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) == 0) return true;
    ADD_FAILURE() << from << " on " << to << ": " << std::strerror(errno);
    return false;
}

std::shared_ptr<ScanState> scanned(const std::string& root) {
    auto s = qt::scan_of(root, fs::path(root).filename().string());
    run_scan(s);
    return s;
}

std::uint64_t id_of(ScanState& s, const std::string& path) {
    FaultGuard hold(s.lock);
    for (std::uint64_t i = 0; i < s.items.size(); ++i) {
        if (s.items.os_path(i) == path) return i;
    }
    ADD_FAILURE() << "not scanned: " << path;
    return 0;
}

json recycle(ScanState& s, const std::vector<std::size_t>& ids) { return json::parse(recycle_result_json(recycle_files(ids, s))); }

// A chain of `levels` folders of 31 bytes a level below `top`, with a file `name` of `content` at
// its end; the file's path.
std::string chain_with_file(const std::string& top, int levels, const std::string& name, const std::string& content) {
    const std::string level(30, 'n');
    int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string path = top;
    for (int i = 0; i < levels && fd >= 0; ++i) {
        EXPECT_EQ(::mkdirat(fd, level.c_str(), 0755), 0);
        const int next = ::openat(fd, level.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = next;
        path += "/" + level;
    }
    EXPECT_GE(fd, 0);
    const int file = ::openat(fd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_EQ(::write(file, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(file);
    ::close(fd);
    return path + "/" + name;
}

const char* code_name(int code) { return code == EPERM ? "EPERM" : "ENOSYS"; }

// Nested folders, a hard link, links of three kinds, a denied folder and a chain three times
// PATH_MAX deep (past the folders the walk holds open, so that deep folders open in pieces) give
// the walk the same items, notes and totals, and the location check the same answers, with
// openat2 refused as without.
TEST(Openat2Refused, WalkAndLocationCheckAnswerAsWithIt) {
    qt::TempTree t;
    t.folder("a");
    t.folder("a/b");
    t.folder("a/b/c");
    t.file("a/b/c/deep.txt", 300);
    t.file("a/x.bin", 5000);
    t.file("a/h1", 700);
    t.folder("b");
    t.hard_link("a/h1", "b/h2");
    t.symlink("a/x.bin", "file-link");
    t.symlink("a", "dir-link");
    t.symlink("missing", "dangling");
    t.folder("denied");
    t.file("denied/secret", 10);
    t.folder("chain");
    const std::string end = chain_with_file(t.at("chain"), 420, "end.txt", std::string(20, 'e'));
    ASSERT_EQ(::chmod(t.at("denied").c_str(), 0), 0);

    const std::string linked(kLinkedLocation), inaccessible(kParentInaccessible);
    const std::vector<std::pair<std::string, std::optional<std::string>>> locations = {
        {t.root(), std::nullopt},
        {t.at("a/b/c/deep.txt"), std::nullopt},
        {end, std::nullopt},
        {t.at("dir-link/b"), linked},
        {t.at("file-link"), linked},
        {t.at("missing/x"), inaccessible},
    };
    for (const int code : {EPERM, ENOSYS}) {
        SCOPED_TRACE(code_name(code));
        in_child(false, [&](const fs::path&) {
            ASSERT_TRUE(without_permission_override());
            const auto plain = scanned(t.root());
            const std::vector<std::string> expected = qt::item_rows(*plain);
            // The plain walk itself: every kind of entry met as it should be.
            {
                FaultGuard hold(plain->lock);
                EXPECT_EQ(plain->phase, ScanPhase::complete);
                EXPECT_EQ(plain->skipped, 4u);  // three links and the denied folder
                EXPECT_EQ(plain->visited, 13u + 421u);
                EXPECT_EQ(plain->items.logical(0), 300u + 5000u + 700u + 700u + 20u);
                EXPECT_EQ(plain->items.files(0), 8u);
            }
            EXPECT_EQ(qt::summary_of(*plain, id_of(*plain, t.at("denied"))).note, "Not scanned: permission denied");
            EXPECT_EQ(qt::summary_of(*plain, id_of(*plain, t.at("dir-link"))).note, std::string(kNoteSkippedLink));
            EXPECT_EQ(qt::summary_of(*plain, id_of(*plain, end)).logical, 20u);

            ASSERT_TRUE(refuse_openat2(code)) << "no seccomp filter here";
            EXPECT_EQ(qt::item_rows(*scanned(t.root())), expected);
            for (const auto& [path, answer] : locations) EXPECT_EQ(check_location(path), answer) << path.size() << " " << path.substr(0, 80);

            // Read-ahead's helpers open their folders level by level too, and hand them over.
            ASSERT_TRUE(qt::wait_until_settled(t.root()));
            set_read_ahead_mode(ReadAheadMode::always);
            const auto helped = scanned(t.root());
            set_read_ahead_mode(ReadAheadMode::automatic);
            EXPECT_EQ(qt::item_rows(*helped), expected);
            FaultGuard hold(helped->lock);
            EXPECT_GE(helped->handed_over, 6u) << "the root, a, a/b, a/b/c, b and the chain's top";
        });
    }
}

// Recycling through the level-by-level opens: a file of a nested folder and one past PATH_MAX
// move into the home trash, each with an info file naming where it was.
TEST(Openat2Refused, RecyclingMovesTheFileWithItsInfo) {
    for (const int code : {EPERM, ENOSYS}) {
        SCOPED_TRACE(code_name(code));
        qt::TempTree t;
        write_file(t.at("sub/deeper/f.txt"), "nested");
        write_file(t.at("g.txt"), "top");
        const std::string far = chain_with_file(t.root(), 150, "far.txt", "far");
        in_child(false, [&](const fs::path& home) {
            ASSERT_TRUE(refuse_openat2(code)) << "no seccomp filter here";
            const auto s = scanned(t.root());
            const std::vector<std::size_t> ids = {id_of(*s, t.at("sub/deeper/f.txt")), id_of(*s, far), id_of(*s, t.at("g.txt"))};
            const json r = recycle(*s, ids);
            EXPECT_EQ(r["failed"], json::array());
            EXPECT_EQ(r["recycled"], json(ids));
            const fs::path trash = home / ".local" / "share" / "Trash";
            const std::map<std::string, std::string> expected = {
                {t.at("sub/deeper/f.txt"), "nested"}, {far, "far"}, {t.at("g.txt"), "top"}};
            std::map<std::string, std::string> found;
            for (const auto& [name, origin] : qt::trashed_paths(trash)) found[origin] = read_all(trash / "files" / name);
            EXPECT_EQ(found, expected);
            EXPECT_FALSE(fs::exists(t.at("sub/deeper/f.txt")));
            EXPECT_FALSE(fs::exists(t.at("g.txt")));
        });
    }
}

// A folder of the scan swapped for a link to an outside folder with the same names, over and over
// while the batches run: nothing from outside moves, and each file reported moved is in the
// trash, scanned path and content alike.
TEST(Openat2Refused, SwappedFolderMovesNothingFromOutside) {
    constexpr std::size_t kFiles = 600;
    const auto name = [](std::size_t i) { return "f" + std::to_string(i); };
    for (const int code : {EPERM, ENOSYS}) {
        SCOPED_TRACE(code_name(code));
        qt::TempTree t, outside;
        for (std::size_t i = 0; i < kFiles; ++i) {
            write_file(t.at("sub/" + name(i)), "inside " + name(i));
            write_file(outside.at(name(i)), "outside " + name(i));
        }
        fs::create_directory_symlink(outside.root(), t.at("swap"));
        in_child(false, [&](const fs::path& home) {
            ASSERT_TRUE(refuse_openat2(code)) << "no seccomp filter here";
            const auto s = scanned(t.root());
            std::vector<std::size_t> ids;
            for (std::size_t i = 0; i < kFiles; ++i) ids.push_back(id_of(*s, t.at("sub/" + name(i))));
            std::atomic<bool> stop{false};
            std::atomic<std::size_t> swaps{0};
            std::thread swapper([&] {
                while (!stop.load()) swaps += renameat2(AT_FDCWD, t.at("sub").c_str(), AT_FDCWD, t.at("swap").c_str(), RENAME_EXCHANGE) == 0;
            });
            std::vector<std::string> moved;
            std::size_t refused = 0;
            for (std::size_t at = 0; at < ids.size(); at += kMaxRecycleBatch) {
                const std::vector<std::size_t> batch(ids.begin() + static_cast<std::ptrdiff_t>(at),
                                                     ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), at + kMaxRecycleBatch)));
                const json r = recycle(*s, batch);
                FaultGuard hold(s->lock);
                for (const auto& m : r["recycled"]) moved.push_back(s->items.os_path(m.get<std::uint64_t>()));
                refused += r["failed"].size();
            }
            stop = true;
            swapper.join();
            std::printf("exchanges %zu, moved %zu, refused %zu\n", swaps.load(), moved.size(), refused);
            EXPECT_GT(swaps.load(), 0u);
            EXPECT_EQ(moved.size() + refused, kFiles);
            std::size_t outside_left = 0;
            for (std::size_t i = 0; i < kFiles; ++i) outside_left += read_all(outside.at(name(i))) == "outside " + name(i);
            EXPECT_EQ(outside_left, kFiles);
            const fs::path trash = home / ".local" / "share" / "Trash";
            std::map<std::string, std::string> in_trash;
            for (const auto& [entry, origin] : qt::trashed_paths(trash)) in_trash[origin] = read_all(trash / "files" / entry);
            EXPECT_EQ(in_trash.size(), moved.size());
            for (const std::string& path : moved) EXPECT_EQ(in_trash[path], "inside " + path.substr(path.rfind('/') + 1)) << path;
        });
    }
}

// The refusal is learned once for the process: a walk of many folders and recycling after it ask
// for openat2 once.
TEST(Openat2Refused, LearnedOnceForTheProcess) {
    qt::TempTree t;
    for (int i = 0; i < 40; ++i) write_file(t.at("d" + std::to_string(i) + "/e/f.txt"), "f");
    in_child(false, [&](const fs::path&) {
        // Read-ahead's helpers, which a slow machine may start, ask on their own.
        set_read_ahead_mode(ReadAheadMode::never);
        ASSERT_TRUE(refuse_openat2(EPERM, true)) << "no seccomp filter here";
        const auto s = scanned(t.root());
        EXPECT_EQ(qt::summary_of(*s, 0).files, 40u);
        EXPECT_EQ(recycle(*s, {id_of(*s, t.at("d7/e/f.txt"))})["recycled"].size(), 1u);
        EXPECT_EQ(g_trapped.load(), 1);
    });
}

// Where the kernel keeps no mount id in statx, the file handle's mount id and the mount table's
// tell the same mounts apart as statx does: two bind mounts of one folder of the same file system
// and the folder they sit in. /proc makes no file handles: only the table knows its mount there.
TEST(OldKernel, EverySourceTellsTheSameMounts) {
    in_child(true, [](const fs::path& home) {
        const fs::path tree = home / "tree", source = home / "source";
        fs::create_directories(source / "sub");
        fs::create_directories(tree / "one");
        fs::create_directories(tree / "two");
        if (!bind(source, tree / "one") || !bind(source, tree / "two")) return;
        const auto open_path = [](const fs::path& p) { return linux_fs::UniqueFd(::open(p.c_str(), O_PATH | O_CLOEXEC)); };
        const linux_fs::UniqueFd top = open_path(tree), one = open_path(tree / "one"), two = open_path(tree / "two"),
                                 sub = open_path(tree / "one" / "sub"), proc = open_path("/proc/self");
        // What this kernel's statx says, and the mount table's own lines for the bind mounts.
        const auto statx_id = [](int fd) {
            struct statx s {};
            EXPECT_EQ(::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &s), 0);
            EXPECT_TRUE(s.stx_mask & STATX_MNT_ID) << "this kernel has no statx mount id to compare with";
            return s.stx_mnt_id;
        };
        std::map<fs::path, std::uint64_t> table;
        for (const linux_fs::MountRecord& m : linux_fs::mounts_from_mountinfo(read_all("/proc/self/mountinfo"))) table[m.point] = m.id;
        const std::uint64_t top_id = statx_id(top.get()), one_id = statx_id(one.get()), two_id = statx_id(two.get());
        EXPECT_EQ(table[tree / "one"], one_id);
        EXPECT_EQ(table[tree / "two"], two_id);
        EXPECT_NE(one_id, two_id);
        EXPECT_NE(top_id, one_id);

        const struct {
            MountIdSource source;
            bool knows_proc;
        } rows[] = {
            {MountIdSource::automatic, true},
            {MountIdSource::statx, true},
            {MountIdSource::file_handle, false},
            {MountIdSource::mount_table, true},
        };
        for (const auto& row : rows) {
            SCOPED_TRACE(static_cast<int>(row.source));
            linux_fs::set_mount_id_source(row.source);
            EXPECT_EQ(linux_fs::mount_id_of(top.get()), top_id);
            EXPECT_EQ(linux_fs::mount_id_of(one.get()), one_id);
            EXPECT_EQ(linux_fs::mount_id_of(two.get()), two_id);
            EXPECT_EQ(linux_fs::mount_id_of(sub.get()), one_id);
            // An entry asked about from its folder: the mount it shows, not the folder's.
            EXPECT_EQ(linux_fs::mount_id_at(top.get(), "two"), two_id);
            EXPECT_TRUE(linux_fs::on_other_mount(top.get(), "one"));
            EXPECT_FALSE(linux_fs::on_other_mount(one.get(), "sub"));
            EXPECT_FALSE(linux_fs::on_one_mount(one.get(), two.get()));
            EXPECT_TRUE(linux_fs::on_one_mount(one.get(), sub.get()));
            EXPECT_EQ(linux_fs::mount_id_of(proc.get()).has_value(), row.knows_proc);
            if (row.knows_proc) {
                EXPECT_EQ(linux_fs::mount_id_of(proc.get()), statx_id(proc.get()));
            }
        }
        // Without any source only devices are left, and these are one device.
        linux_fs::set_mount_id_source(MountIdSource::none);
        EXPECT_EQ(linux_fs::mount_id_of(one.get()), std::nullopt);
        EXPECT_TRUE(linux_fs::on_one_mount(one.get(), two.get()));
        linux_fs::set_mount_id_source(MountIdSource::automatic);
    });
}

// What a scan started as the program starts it, its walk on a thread of its own with a descriptor
// table of its own, made of a tree with a folder of its own file system and a file of another
// mounted inside it: what it counted and how it noted both mounts.
struct MountedTreeScan {
    std::uint64_t visited = 0, skipped = 0, logical = 0;
    std::optional<std::string> bound_note, over_note;
    bool operator==(const MountedTreeScan&) const = default;
};

std::ostream& operator<<(std::ostream& out, const MountedTreeScan& s) {
    return out << "visited " << s.visited << ", skipped " << s.skipped << ", " << s.logical << " B, bound "
               << s.bound_note.value_or("-") << ", over " << s.over_note.value_or("-");
}

MountedTreeScan scan_started(const fs::path& tree) {
    AppState app;
    const Answer started = start_scan(tree.string(), app);
    EXPECT_TRUE(started.ok) << started.text;
    if (!started.ok) return {};
    const auto s = qt::current_of(app, std::stoull(started.text));
    qt::wait_until_finished(*s);
    MountedTreeScan out;
    {
        FaultGuard hold(s->lock);
        out.visited = s->visited;
        out.skipped = s->skipped;
        out.logical = s->items.logical(0);
    }
    out.bound_note = qt::summary_of(*s, id_of(*s, (tree / "bound").string())).note;
    out.over_note = qt::summary_of(*s, id_of(*s, (tree / "over.txt").string())).note;
    return out;
}

// A kernel before 5.8 (no statx mount id, no mount-root attribute) and before openat2, on this
// machine's file system and on an overlay, which makes no file handles, so that mount ids come from
// the mount table's view of descriptors. A folder bind-mounted from the same file system and a file
// mounted over a file of the tree read as a new kernel reads them, also where the first thread
// holds descriptors of another mount at the numbers the walk's own table uses.
TEST(OldKernel, ScanOnItsOwnThreadKnowsItsMounts) {
    const struct {
        bool overlay;
        MountIdSource source;
        bool first_thread_holds;
    } rows[] = {
        {false, MountIdSource::before_statx, false}, {false, MountIdSource::mount_table, false},
        {false, MountIdSource::mount_table, true},   {true, MountIdSource::before_statx, false},
        {true, MountIdSource::before_statx, true},   {true, MountIdSource::mount_table, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.overlay ? "overlay, " : "plain, ") + std::to_string(static_cast<int>(row.source)) +
                     (row.first_thread_holds ? ", first thread holds /proc" : ""));
        in_child(true, [&](const fs::path& home) {
            fs::path top = home / "plain";
            if (row.overlay) {
                for (const char* d : {"lower", "upper", "work", "merged"}) fs::create_directories(home / d);
                const std::string options = "lowerdir=" + (home / "lower").string() + ",upperdir=" + (home / "upper").string() +
                                            ",workdir=" + (home / "work").string();
                if (mount("overlay", (home / "merged").c_str(), "overlay", 0, options.c_str()) != 0) {
                    qt::skip_case(std::string("no overlay here: ") + std::strerror(errno));
                }
                top = home / "merged";
            }
            const fs::path tree = top / "tree", outside = top / "outside";
            write_file(tree / "a.txt", std::string(100, 'a'));
            write_file(tree / "sub" / "b.txt", std::string(100, 'b'));
            write_file(tree / "over.txt", std::string(100, 'o'));
            fs::create_directories(tree / "bound");
            for (int i = 0; i < 5; ++i) write_file(outside / ("o" + std::to_string(i)), std::string(1000, 'x'));
            write_file(top / "big", std::string(7777, 'x'));
            if (!bind(outside, tree / "bound") || !bind(top / "big", tree / "over.txt")) return;

            const MountedTreeScan expected = scan_started(tree);
            EXPECT_EQ(expected.logical, 200u) << expected;
            EXPECT_EQ(expected.bound_note, std::optional<std::string>(kNoteSkippedLink));
            EXPECT_EQ(expected.over_note, std::optional<std::string>(kNoteSkippedLink));

            std::vector<linux_fs::UniqueFd> held;
            if (row.first_thread_holds) {
                for (int i = 0; i < 64; ++i) held.emplace_back(::open("/proc", O_PATH | O_DIRECTORY | O_CLOEXEC));
            }
            ASSERT_TRUE(refuse_openat2(ENOSYS)) << "no seccomp filter here";
            linux_fs::set_mount_id_source(row.source);
            EXPECT_EQ(scan_started(tree), expected);
        });
    }
}

// A folder above which the walk up by identity cannot pass may lie in a guarded one: it is not
// taken as outside, and the error is kept to say why.
TEST(Protections, WalkUpThatCannotPassIsNotOutside) {
    in_child(false, [](const fs::path& home) {
        fs::create_directories(home / "locked" / "in");
        struct stat guarded {};
        ASSERT_EQ(::stat(home.c_str(), &guarded), 0);
        const linux_fs::UniqueFd in(::open((home / "locked" / "in").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        const linux_fs::UniqueFd locked(::open((home / "locked").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(in && locked);
        ASSERT_EQ(::chmod((home / "locked").c_str(), 0), 0);
        if (!without_permission_override()) qt::skip_case("cannot give up the permission override");
        const std::vector<FileIdentity> folders = {FileIdentity{guarded.st_dev, guarded.st_ino}};
        const linux_fs::Protection p = linux_fs::at_or_below_by_identity(locked.get(), folders);
        EXPECT_FALSE(p.inside);
        EXPECT_EQ(p.error, EACCES);
        EXPECT_TRUE(p.guarded());
        // Through a level it can pass it goes on up, and finds the guarded folder.
        ::chmod((home / "locked").c_str(), 0100);
        EXPECT_TRUE(linux_fs::at_or_below_by_identity(in.get(), folders).inside);
    });
}

fs::path file_in_trashes(const std::string& origin, const std::vector<fs::path>& trashes) {
    for (const fs::path& trash : trashes) {
        for (const auto& [name, path] : qt::trashed_paths(trash)) {
            if (path == origin) return trash / "files" / name;
        }
    }
    return {};
}

// A kernel without openat2, given each source of mount ids in turn; with any but statx's, also
// without statx's mount id and mount-root attribute, as before 5.8. A bind mount of the same file
// system inside the scanned tree is not entered, one made over a found folder stops its listing, a
// file of a bind mount moves into a trash a rename reaches, a file with a mount over it stays, and
// a folder mounted over /usr/local/bin stays protected through an alias. Without any source only
// devices are compared and the mount is entered: the row that shows statx is left nothing to tell.
TEST(OldKernel, WalkAndRecyclingKeepToTheirMount) {
    const struct {
        MountIdSource source;
        bool ids;
    } rows[] = {
        {MountIdSource::automatic, true},
        {MountIdSource::statx, true},
        {MountIdSource::file_handle, true},
        {MountIdSource::mount_table, true},
        {MountIdSource::none, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.source));
        in_child(true, [&](const fs::path& home) {
            const fs::path tree = home / "tree", outside = home / "outside";
            write_file(tree / "in" / "f.txt", "inside");
            write_file(tree / "g.txt", "g");
            for (int i = 0; i < 5; ++i) write_file(outside / ("o" + std::to_string(i)), "outside");
            fs::create_directories(tree / "bound");
            if (!bind(outside, tree / "bound")) return;
            ASSERT_TRUE(refuse_openat2(ENOSYS)) << "no seccomp filter here";
            linux_fs::set_mount_id_source(row.source);

            const auto s = scanned(tree.string());
            {
                FaultGuard hold(s->lock);
                EXPECT_EQ(s->visited, row.ids ? 4u : 9u);
                EXPECT_EQ(s->skipped, row.ids ? 1u : 0u);
                EXPECT_EQ(s->items.logical(0), row.ids ? 7u : 7u + 5u * 7u);
            }
            const ScanItem bound = qt::summary_of(*s, id_of(*s, (tree / "bound").string()));
            EXPECT_EQ(bound.note, row.ids ? std::optional<std::string>(kNoteSkippedLink) : std::nullopt);

            // The folder "in" was found; a mount put over it before its listing stops the walk there.
            SystemResult<ListingHandle> listing = list_directory(tree.native());
            ASSERT_TRUE(std::holds_alternative<ListingHandle>(listing));
            const HeldFolderHandle held = hold_folder(*std::get<ListingHandle>(listing));
            ASSERT_TRUE(held);
            if (!bind(outside, tree / "in")) return;
            EXPECT_EQ(open_confirmed_listing_at(*held, "in").has_value(), !row.ids);
            EXPECT_EQ(check_location_at(*held, "in"), row.ids ? std::optional<std::string>(kLinkedLocation) : std::nullopt);
            if (!row.ids) return;

            // A mount over the scanned file itself is a mount on the way.
            const std::size_t g = id_of(*s, (tree / "g.txt").string());
            if (!bind(tree / "g.txt", tree / "g.txt")) return;
            EXPECT_EQ(recycle(*s, {g})["failed"], json({{g, std::string(kLinkedLocation)}}));

            // A file of the bind mount, scanned there, goes where a rename takes it.
            const auto b = scanned((tree / "bound").string());
            const std::string o0 = (tree / "bound" / "o0").string();
            EXPECT_EQ(recycle(*b, {id_of(*b, o0)})["failed"], json::array());
            const fs::path trashed = file_in_trashes(o0, {home / ".local/share/Trash", tree / "bound" / (".Trash-" + std::to_string(geteuid()))});
            EXPECT_FALSE(trashed.empty()) << "no info file names " << o0;
            EXPECT_EQ(read_all(trashed), "outside");

            // A folder mounted over /usr/local/bin is the system's through an alias too.
            if (!fs::is_directory(fs::symlink_status("/usr/local/bin"))) return;
            write_file(home / "sys" / "tool", "tool");
            fs::create_directories(home / "alias");
            if (!bind(home / "sys", "/usr/local/bin") || !bind("/usr/local/bin", home / "alias")) return;
            const auto a = scanned((home / "alias").string());
            const std::size_t tool = id_of(*a, (home / "alias" / "tool").string());
            EXPECT_EQ(recycle(*a, {tool})["failed"], json({{tool, "System files are protected"}}));
            EXPECT_EQ(read_all(home / "sys" / "tool"), "tool");
        });
    }
}

}  // namespace
