// Read-ahead beneath the walk on real folders: what a helper asks about and where it goes, and
// scans with helpers giving exactly the tree of scans without them.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/linux_fs.hpp"
#include "scanner/walk.hpp"
#include "support/child_case.hpp"
#include "support/item_rows.hpp"
#include "support/scan_fs.hpp"
#include "support/scan_helpers.hpp"

namespace quorvane {
namespace {

using testing::TempTree;

// A small file system mounted on a folder of the tree, where the system allows it.
class Mount {
public:
    explicit Mount(const std::string& at) : at_(at) { mounted_ = ::mount("qv-test", at.c_str(), "tmpfs", 0, "size=1m") == 0; }
    ~Mount() {
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }

private:
    std::string at_;
    bool mounted_ = false;
};

// Takes the calling thread's right to pass over permissions (threads it starts inherit that), so
// that a folder without read permission is unreadable even to root.
class WithoutPermissionOverride {
public:
    WithoutPermissionOverride() {
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        if (::syscall(SYS_capget, &header_, saved_) != 0) return;
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        changed_ = ::syscall(SYS_capset, &header_, reduced) == 0;
    }
    ~WithoutPermissionOverride() {
        if (changed_) ::syscall(SYS_capset, &header_, saved_);
    }
    // Whether permissions now hold for this thread (always so for others than root).
    bool in_force() const { return changed_ || ::geteuid() != 0; }

private:
    __user_cap_header_struct header_{};
    __user_cap_data_struct saved_[2]{};
    bool changed_ = false;
};

struct Warmed {
    std::size_t asked = 0;
    std::vector<std::string> folders;
};

Warmed warm(const std::string& folder, std::optional<std::uint64_t> volume = std::nullopt, bool stopped = false) {
    const std::atomic<bool> stop{stopped};
    Warmed out;
    out.asked = warm_folder(folder, volume, stop, [&](OsStringView name, std::uint64_t) { out.folders.emplace_back(name); });
    std::sort(out.folders.begin(), out.folders.end());
    return out;
}

TEST(ReadAhead, AsksAboutEveryEntryAndGoesOnlyIntoPlainFoldersOfItsVolume) {
    TempTree t;
    t.folder("sub");
    t.file("sub/x", 5);
    t.folder("other");
    t.file("file", 10);
    t.symlink("sub", "link");
    t.symlink("nowhere", "dangling");
    t.folder("mnt");
    const Mount mount(t.at("mnt"));
    if (mount.mounted()) t.folder("mnt/inside");

    const Warmed all = warm(t.root());
    EXPECT_EQ(all.asked, 6u);
    EXPECT_EQ(all.folders, (std::vector<std::string>{"other", "sub"}))
        << "links are not followed" << (mount.mounted() ? ", mounts not entered" : "");

    struct stat st {};
    ASSERT_EQ(::stat(t.root().c_str(), &st), 0);
    struct Case {
        const char* why;
        std::string folder;
        std::optional<std::uint64_t> volume;
        bool stopped;
    };
    const Case refused[] = {
        {"a folder reached through a link", t.at("link"), std::nullopt, false},
        {"a folder on another volume than measured", t.root(), st.st_dev + 1, false},
        {"a folder that is gone", t.at("gone"), std::nullopt, false},
        {"a relative path", "sub", std::nullopt, false},
        {"stopped before it starts", t.root(), std::nullopt, true},
    };
    for (const Case& c : refused) {
        const Warmed w = warm(c.folder, c.volume, c.stopped);
        EXPECT_EQ(w.asked, 0u) << c.why;
        EXPECT_TRUE(w.folders.empty()) << c.why;
    }
    EXPECT_EQ(warm(t.root(), st.st_dev).folders.size(), 2u) << "the volume as measured";
}

// Each entry of a listing with its measurement, as one line.
std::vector<std::string> measured_lines(Listing& listing) {
    std::vector<std::string> lines;
    for (ListedEntry e = next_entry(listing); e.kind == ListedEntry::Kind::entry; e = next_entry(listing)) {
        const MeasuredEntry m = measure_entry(listing, e.name);
        std::string line(e.name);
        if (const auto* meta = std::get_if<EntryMetadata>(&m.metadata)) {
            line += " " + std::to_string(meta->attributes) + " " + std::to_string(meta->reparse_tag) + " " + std::to_string(meta->size) +
                    " " + std::to_string(meta->last_write) + " links " + std::to_string(m.link_count);
        } else {
            line += " error " + std::to_string(std::get<SystemError>(m.metadata).code);
        }
        if (m.allocation) {
            if (const auto* a = std::get_if<AllocationInfo>(&*m.allocation)) {
                line += " " + std::to_string(a->identity.file_index) + " " + std::to_string(a->allocated);
            }
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

ListingHandle opened(const std::string& folder) {
    auto listing = list_directory(folder);
    EXPECT_TRUE(std::holds_alternative<ListingHandle>(listing));
    return std::holds_alternative<ListingHandle>(listing) ? std::move(std::get<ListingHandle>(listing)) : nullptr;
}

TEST(ReadAhead, KeptFolderAnswersAsTheSystemWouldUntilTheFolderChanges) {
    TempTree t;
    t.folder("sub");
    t.file("file", 10);
    t.file("other", 5000);
    t.hard_link("file", "twin");
    t.symlink("sub", "link");
    t.folder("mnt");
    const Mount mount(t.at("mnt"));
    // Kept only once its last change lies a few clock ticks back.
    struct stat st {};
    ASSERT_EQ(::stat(t.root().c_str(), &st), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        struct timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        if ((now.tv_sec - st.st_ctim.tv_sec) * 1'000'000'000 + (now.tv_nsec - st.st_ctim.tv_nsec) > 100'000'000) break;
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::yield();
    }
    const std::atomic<bool> stop{false};
    const auto keep = [&] {
        ReadFolderHandle kept;
        warm_folder(t.root(), std::nullopt, stop, [](OsStringView, std::uint64_t) {}, &kept);
        EXPECT_TRUE(kept);
        return kept;
    };

    ListingHandle own = opened(t.root());
    ASSERT_TRUE(own);
    const std::vector<std::string> expected = measured_lines(*own);
    ListingHandle handed = opened(t.root());
    ASSERT_TRUE(handed);
    ASSERT_TRUE(adopt_read_folder(*handed, keep()));
    EXPECT_EQ(measured_lines(*handed), expected) << "the same names, order and measurements, the mount among them";

    // Another folder than the one read is never answered for.
    ListingHandle elsewhere = opened(t.at("sub"));
    ASSERT_TRUE(elsewhere);
    EXPECT_FALSE(adopt_read_folder(*elsewhere, keep()));

    // Changed after it was read: the listing asks the system itself, and a folder changed just
    // now is not kept at all.
    ReadFolderHandle stale = keep();
    t.file("new", 1);
    ListingHandle fresh = opened(t.root());
    ASSERT_TRUE(fresh);
    EXPECT_FALSE(adopt_read_folder(*fresh, std::move(stale)));
    EXPECT_EQ(measured_lines(*fresh).size(), expected.size() + 1);
    ReadFolderHandle unsettled;
    warm_folder(t.root(), std::nullopt, stop, [](OsStringView, std::uint64_t) {}, &unsettled);
    EXPECT_FALSE(unsettled);
}

// A folder kept only as far as a helper read it (its bound for one folder, the helpers' room, or
// the walk reaching it): the listing answers the kept entries and goes on with the system's, as
// if it had listed it all itself, and what was charged to the room comes back with the folder.
TEST(ReadAhead, FolderKeptInPartGoesOnWithTheSystemsListing) {
    TempTree t;
    for (int f = 0; f < 40; ++f) t.file("f" + std::to_string(f), static_cast<std::size_t>(f * 100));
    t.folder("sub");
    ASSERT_TRUE(testing::wait_until_settled(t.root()));
    ListingHandle own = opened(t.root());
    ASSERT_TRUE(own);
    const std::vector<std::string> expected = measured_lines(*own);
    ASSERT_EQ(expected.size(), 41u);

    struct Case {
        const char* why;
        std::size_t folder_bytes;
        std::int64_t room;
        bool hand_now;
    };
    const Case cases[] = {
        {"a few entries past the bound for one folder", 1000, std::int64_t{1} << 30, false},
        {"the room runs out", std::size_t{1} << 30, 100, false},
        {"the walk reached it before its first entry", std::size_t{1} << 30, std::int64_t{1} << 30, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const std::atomic<bool> stop{false};
        std::atomic<std::int64_t> room{c.room};
        const std::atomic<bool> hand_now{c.hand_now};
        bool listed_all = true;
        ReadFolderHandle kept;
        warm_folder(
            t.root(), std::nullopt, stop, [](OsStringView, std::uint64_t) {}, &kept,
            KeepBounds{c.folder_bytes, &room, &hand_now, &listed_all});
        ASSERT_TRUE(kept);
        EXPECT_FALSE(listed_all);
        EXPECT_FALSE(read_folder_complete(*kept));
        EXPECT_LT(room.load(), c.room) << "what is kept is charged";
        ListingHandle listing = opened(t.root());
        ASSERT_TRUE(listing);
        ASSERT_TRUE(adopt_read_folder(*listing, std::move(kept)));
        EXPECT_EQ(measured_lines(*listing), expected);
        listing.reset();
        EXPECT_EQ(room.load(), c.room) << "given back in full";
    }
}

// `count` empty files named e0, e1, … in `folder`.
void empty_files(const std::string& folder, int count) {
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    for (int i = 0; i < count; ++i) {
        const int fd = ::openat(dir, ("e" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    ::close(dir);
}

// A folder of 100,000 entries read by a helper in pieces and changed while the listing handed
// them goes through it, at a place the case picks: the listing still lists the folder as the
// system does. Every entry there before and after comes once with its own measurement, every
// line is one the folder held before or after (never another entry's measurement, never a name
// that was not there), and an entry changed before its piece is reached shows as it is now.
TEST(ReadAhead, FolderHandedInPiecesListsAsTheSystemWhileItChanges) {
    TempTree t;
    constexpr int kEntries = 100'000;
    empty_files(t.root(), kEntries);
    const auto lines_now = [&] {
        ListingHandle own = opened(t.root());
        EXPECT_TRUE(own);
        return own ? measured_lines(*own) : std::vector<std::string>{};
    };
    const auto name_of = [](const std::string& line) { return line.substr(0, line.find(' ')); };
    // The names in listing order; each case changes names it picks from that order.
    using Order = std::vector<std::string>;
    // Where the change is made: this many entries into a piece (pieces are far longer than what
    // the listing reads of the system's at once, so a change within one shows there first).
    struct Case {
        const char* why;
        std::size_t piece;
        std::size_t offset;
        std::function<void(const TempTree&, const Order&, std::size_t at)> change;
    };
    const auto remove = [](const TempTree& tree, const std::string& name) {
        ASSERT_EQ(::unlink(tree.at(name).c_str()), 0);
    };
    const Case cases[] = {
        {"only the last entry replaced, the folder's names unchanged", 2, 10,
         [](const TempTree&, const Order&, std::size_t) {}},
        {"entries added", 0, 5,
         [](const TempTree& tree, const Order&, std::size_t) {
             for (int i = 0; i < 300; ++i) tree.file("added" + std::to_string(i), 0);
         }},
        {"entries ahead removed, within the piece being listed", 3, 10,
         [&](const TempTree& tree, const Order& order, std::size_t at) {
             for (std::size_t i = at + 3000; i < at + 3006; ++i) remove(tree, order[i]);
         }},
        {"entries ahead renamed", 5, 100,
         [](const TempTree& tree, const Order& order, std::size_t at) {
             for (std::size_t i = at + 2500; i < at + 6500; i += 40) {
                 ASSERT_EQ(::rename(tree.at(order[i]).c_str(), tree.at("renamed-" + order[i]).c_str()), 0);
             }
         }},
        {"entries behind removed and entries added", 9, 2000,
         [&](const TempTree& tree, const Order& order, std::size_t at) {
             for (std::size_t i = at - 500; i < at; i += 7) remove(tree, order[i]);
             for (int i = 0; i < 50; ++i) tree.file("late" + std::to_string(i), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ASSERT_TRUE(testing::wait_until_settled(t.root()));
        const std::vector<std::string> before = lines_now();
        Order order;
        for (const std::string& line : before) order.push_back(name_of(line));
        const std::atomic<bool> stop{false};
        std::vector<ReadFolderHandle> pieces;
        bool listed_all = false;
        warm_folder_in_pieces(
            t.root(), std::nullopt, stop, [](OsStringView, std::uint64_t) {},
            [&](ReadFolderHandle piece, bool) {
                pieces.push_back(std::move(piece));
                return PieceTaken::keep_on;
            },
            KeepBounds{std::size_t{512} << 10, nullptr, nullptr, &listed_all});
        ASSERT_TRUE(listed_all);
        ASSERT_GT(pieces.size(), c.piece + 1) << "handed in many pieces";
        ASSERT_FALSE(read_folder_complete(*pieces.front()));
        ASSERT_GT(pieces[c.piece]->count, c.offset + 3006);
        // With the case's change, the last entry is replaced by another of its name.
        const std::string last = order.back();
        const std::size_t at = pieces[c.piece]->first + c.offset;

        ListingHandle listing = opened(t.root());
        ASSERT_TRUE(listing);
        std::size_t next = 1;
        ASSERT_TRUE(adopt_read_folder(*listing, std::move(pieces.front()), [&]() -> ReadFolderHandle {
            return next < pieces.size() ? std::move(pieces[next++]) : nullptr;
        }));
        std::vector<std::string> got;
        std::vector<std::string> vanished;  // listed, then gone before it was measured, as the system may list it
        std::size_t kept = 0;
        for (std::size_t i = 0;; ++i) {
            if (i == at) {
                c.change(t, order, at);
                remove(t, last);
                t.file(last, 0);
            }
            const ListedEntry e = next_entry(*listing);
            if (e.kind != ListedEntry::Kind::entry) break;
            kept += e.kept;
            const MeasuredEntry m = measure_entry(*listing, e.name);
            std::string line(e.name);
            const auto* meta = std::get_if<EntryMetadata>(&m.metadata);
            if (!meta) {
                EXPECT_EQ(std::get<SystemError>(m.metadata).code, static_cast<std::uint32_t>(ENOENT)) << line;
                vanished.push_back(line);
                continue;
            }
            const auto* a = m.allocation ? std::get_if<AllocationInfo>(&*m.allocation) : nullptr;
            ASSERT_TRUE(a) << line;
            got.push_back(line + " " + std::to_string(meta->attributes) + " " + std::to_string(meta->reparse_tag) +
                          " " + std::to_string(meta->size) + " " + std::to_string(meta->last_write) + " links " +
                          std::to_string(m.link_count) + " " + std::to_string(a->identity.file_index) + " " +
                          std::to_string(a->allocated));
        }
        const std::vector<std::string> after = lines_now();
        EXPECT_GE(kept, at) << "the entries before the change come from the pieces";

        std::map<std::string, std::set<std::string>> held;  // name: the lines it had
        for (const auto* lines : {&before, &after}) {
            for (const std::string& line : *lines) held[name_of(line)].insert(line);
        }
        std::map<std::string, int> times;
        for (const std::string& name : vanished) {
            ++times[name];
            EXPECT_TRUE(held.count(name) && !std::any_of(after.begin(), after.end(),
                                                         [&](const std::string& l) { return name_of(l) == name; }))
                << "gone before it was measured, yet there: " << name;
        }
        for (const std::string& line : got) {
            const std::string name = name_of(line);
            ++times[name];
            EXPECT_TRUE(held.count(name) && held[name].count(line)) << "not a line the folder held: " << line;
        }
        std::size_t throughout = 0;
        const std::set<std::string> now(after.begin(), after.end());
        for (const std::string& line : before) {
            if (!now.count(line)) continue;
            ++throughout;
            EXPECT_EQ(times[name_of(line)], 1) << line;
        }
        EXPECT_GT(throughout, std::size_t{kEntries} - 5000);
        for (const auto& [name, n] : times) EXPECT_LE(n, 1) << name << " listed twice";
        const auto replaced =
            std::find_if(got.begin(), got.end(), [&](const std::string& l) { return name_of(l) == last; });
        ASSERT_NE(replaced, got.end());
        EXPECT_TRUE(now.count(*replaced)) << "replaced before its piece was reached: " << *replaced;
    }
}

// A helper at its bound for one folder either stops reading it or, on a cold disk, asks on about
// the rest without keeping it, so that the walk's own listing of the rest finds it warm.
TEST(ReadAhead, HelperPastItsKeptPiecesStopsOrAsksOnAboutTheRest) {
    TempTree t;
    for (int f = 0; f < 60; ++f) t.file("f" + std::to_string(f), 1);
    for (int d = 0; d < 5; ++d) t.folder("d" + std::to_string(d));
    ASSERT_TRUE(testing::wait_until_settled(t.root()));
    for (const PieceTaken after_first : {PieceTaken::warm_on, PieceTaken::stop}) {
        SCOPED_TRACE(after_first == PieceTaken::warm_on ? "asks on" : "stops");
        const std::atomic<bool> stop{false};
        std::vector<std::string> found;
        std::size_t pieces = 0;
        std::size_t kept = 0;
        bool listed_all = false;
        const std::size_t asked = warm_folder_in_pieces(
            t.root(), std::nullopt, stop, [&](OsStringView name, std::uint64_t) { found.emplace_back(name); },
            [&](ReadFolderHandle piece, bool) {
                ++pieces;
                kept += piece->count;
                return after_first;
            },
            KeepBounds{1000, nullptr, nullptr, &listed_all});
        EXPECT_EQ(pieces, 1u);
        EXPECT_GT(kept, 0u);
        EXPECT_LT(kept, 65u);
        if (after_first == PieceTaken::warm_on) {
            EXPECT_EQ(asked, 65u) << "every entry asked about";
            EXPECT_EQ(found.size(), 5u) << "and every sub-folder found";
            EXPECT_TRUE(listed_all);
        } else {
            EXPECT_EQ(asked, kept) << "nothing asked about past the kept piece";
            EXPECT_FALSE(listed_all);
        }
    }
}

// Changes a folder's listing after a helper kept it, each change as a copying tool or a user
// makes it: the hand-over must see every one.
TEST(ReadAhead, KeptFolderIsRefusedOnceItsListingChangedEvenWithItsModificationTimePutBack) {
    struct Case {
        const char* why;
        void (*change)(const TempTree& t);
        bool put_back;  // the folder's modification time set back afterwards (rsync -t, tar, cp -a)
    };
    const Case cases[] = {
        {"an entry added", [](const TempTree& t) { t.file("added", 1); }, false},
        {"an entry added, the time put back", [](const TempTree& t) { t.file("added", 1); }, true},
        {"an entry renamed, the time put back",
         [](const TempTree& t) { ASSERT_EQ(::rename(t.at("a").c_str(), t.at("renamed").c_str()), 0); }, true},
        {"an entry removed, the time put back", [](const TempTree& t) { ASSERT_EQ(::unlink(t.at("b").c_str()), 0); },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        TempTree t;
        t.file("a", 10);
        t.file("b", 20);
        ASSERT_TRUE(testing::wait_until_settled(t.root()));
        struct stat before {};
        ASSERT_EQ(::stat(t.root().c_str(), &before), 0);
        const std::atomic<bool> stop{false};
        ReadFolderHandle kept;
        warm_folder(
            t.root(), std::nullopt, stop, [](OsStringView, std::uint64_t) {}, &kept);
        ASSERT_TRUE(kept);

        c.change(t);
        if (c.put_back) {
            const struct timespec times[2] = {before.st_atim, before.st_mtim};
            ASSERT_EQ(::utimensat(AT_FDCWD, t.root().c_str(), times, 0), 0);
            struct stat after {};
            ASSERT_EQ(::stat(t.root().c_str(), &after), 0);
            ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
            ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        }
        ListingHandle own = opened(t.root());
        ASSERT_TRUE(own);
        const std::vector<std::string> expected = measured_lines(*own);
        ListingHandle listing = opened(t.root());
        ASSERT_TRUE(listing);
        EXPECT_FALSE(adopt_read_folder(*listing, std::move(kept)));
        EXPECT_EQ(measured_lines(*listing), expected);
    }
}

// Times from a clock of whole seconds (or two) prove nothing within their tick: a folder changed
// twice in one keeps its times.
TEST(ReadAhead, KeptOnlyWhenItsTimesLieATickOfTheirClockBeforeTheRead) {
    const auto at = [](std::int64_t sec, std::uint32_t nsec) {
        struct statx_timestamp t {};
        t.tv_sec = sec;
        t.tv_nsec = nsec;
        return t;
    };
    const struct timespec read { 1000, 500'000'000 };
    struct Case {
        const char* why;
        struct statx_timestamp changed, modified;
        bool settled;
    };
    const Case cases[] = {
        {"fine times a few milliseconds back", at(1000, 490'000'000), at(1000, 490'000'000), false},
        {"fine times 100 ms back", at(1000, 400'000'001), at(1000, 400'000'001), true},
        {"whole seconds, within the tick", at(1000, 0), at(1000, 0), false},
        {"whole seconds, one tick back", at(999, 0), at(999, 0), false},
        {"whole seconds, two ticks back", at(998, 0), at(998, 0), true},
        {"a tenth-second part, as from a coarse clock, 2 s back", at(998, 500'000'000), at(998, 500'000'000), false},
        {"two-second times, within the tick", at(998, 600'000'000), at(998, 600'000'000), false},
        {"the change time fine, the modification time whole", at(990, 123'456'789), at(999, 0), false},
        {"the modification time fine, the change time whole", at(999, 0), at(990, 123'456'789), false},
        {"times after the read", at(1001, 123'456'789), at(1001, 123'456'789), false},
    };
    for (const Case& c : cases) EXPECT_EQ(linux_fs::times_settled(c.changed, c.modified, read), c.settled) << c.why;
}

// On a file system whose times have whole seconds: a folder changed again within the second its
// helper read it is listed by the walk itself, and one whose times lie a tick back is handed over.
TEST(ReadAhead, CoarseClockFolderChangedWithinItsTickIsListedAgain) {
    testing::in_child_case(true, [](const std::filesystem::path& base) {
        const std::string image = (base / "ext4.img").string();
        const std::string at = (base / "mnt").string();
        std::filesystem::create_directories(at);
        const std::string make =
            "truncate -s 8M '" + image + "' && mkfs.ext4 -q -F -I 128 '" + image + "' >/dev/null 2>&1";
        if (std::system(make.c_str()) != 0) testing::skip_case("mkfs.ext4 -I 128 is not at hand");
        const std::string mount = "mount -o loop '" + image + "' '" + at + "' >/dev/null 2>&1";
        if (std::system(mount.c_str()) != 0) testing::skip_case("no loop mount here");
        const auto sub_second = [] {
            struct timespec now {};
            ::clock_gettime(CLOCK_REALTIME, &now);
            return now.tv_nsec;
        };
        const std::atomic<bool> stop{false};
        const auto kept_of = [&](const std::string& folder) {
            ReadFolderHandle kept;
            warm_folder(
                folder, std::nullopt, stop, [](OsStringView, std::uint64_t) {}, &kept);
            return kept;
        };
        constexpr int kFolders = 4;
        for (int i = 0; i < kFolders; ++i) {
            const std::string folder = at + "/d" + std::to_string(i);
            // Read well inside a second, past a few kernel ticks after its start, so that the
            // second change falls in the same second.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
            while (sub_second() < 150'000'000 || sub_second() > 500'000'000) {
                ASSERT_LT(std::chrono::steady_clock::now(), deadline);
                std::this_thread::yield();
            }
            ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
            ASSERT_EQ(::close(::open((folder + "/first").c_str(), O_WRONLY | O_CREAT, 0644)), 0);
            struct stat st {};
            ASSERT_EQ(::stat(folder.c_str(), &st), 0);
            ASSERT_EQ(st.st_mtim.tv_nsec, 0) << "times of whole seconds";
            ReadFolderHandle kept = kept_of(folder);
            ASSERT_EQ(::close(::open((folder + "/second").c_str(), O_WRONLY | O_CREAT, 0644)), 0);
            ListingHandle listing = opened(folder);
            ASSERT_TRUE(listing);
            if (kept) { EXPECT_FALSE(adopt_read_folder(*listing, std::move(kept))); }
            EXPECT_EQ(measured_lines(*listing).size(), 2u) << "d" << i;
        }
        // Once its times lie two seconds back, a folder is kept and handed over.
        const std::string settled = at + "/d0";
        ASSERT_TRUE(testing::wait_until_settled(settled));
        ReadFolderHandle kept = kept_of(settled);
        ASSERT_TRUE(kept);
        ListingHandle listing = opened(settled);
        ASSERT_TRUE(listing);
        EXPECT_TRUE(adopt_read_folder(*listing, std::move(kept)));
        EXPECT_EQ(measured_lines(*listing).size(), 2u);
    });
}

// Folders three deep, each with files, two hard links to one file from other folders, and links
// to a folder, to a file and to nowhere.
void build_linked_folders(const TempTree& t, int folders, int files) {
    for (int d = 0; d < folders; ++d) {
        const std::string dir = "d" + std::to_string(d);
        t.folder(dir);
        t.folder(dir + "/deeper");
        t.folder(dir + "/deeper/deepest");
        for (int f = 0; f < files; ++f) t.file(dir + "/f" + std::to_string(f), static_cast<std::size_t>(f * 311));
        t.file(dir + "/deeper/deepest/last", 4097);
    }
    t.hard_link("d0/f3", "d1/again");
    t.hard_link("d0/f3", "d" + std::to_string(folders - 1) + "/deeper/again");
    t.symlink("d0", "folder-link");
    t.symlink("d0/f1", "file-link");
    t.symlink("missing", "dangling");
}

class ReadAheadScan : public ::testing::Test {
protected:
    void TearDown() override { set_read_ahead_mode(ReadAheadMode::automatic); }

    static std::vector<std::string> rows_of(const std::string& root, ReadAheadMode mode, std::uint64_t* handed_over = nullptr) {
        set_read_ahead_mode(mode);
        auto scan = testing::scan_of(root, "root");
        run_scan(scan);
        if (handed_over) *handed_over = scan->handed_over;
        return testing::item_rows(*scan);
    }
};

TEST_F(ReadAheadScan, SameTreeWithAndWithoutHelpers) {
    TempTree t;
    build_linked_folders(t, 6, 25);
    t.folder("locked");
    t.file("locked/hidden", 100);
    t.folder("pass-only");
    t.file("pass-only/hidden", 100);
    t.folder("mnt");
    const Mount mount(t.at("mnt"));
    if (mount.mounted()) {
        t.folder("mnt/in");
        t.file("mnt/in/x", 50);
    }
    ASSERT_EQ(::chmod(t.at("locked").c_str(), 0), 0);
    ASSERT_EQ(::chmod(t.at("pass-only").c_str(), 0100), 0);
    ASSERT_TRUE(testing::wait_until_settled(t.root()));  // helpers keep what they read
    const WithoutPermissionOverride unprivileged;

    const std::vector<std::string> without = rows_of(t.root(), ReadAheadMode::never);
    std::uint64_t handed_over = 0;
    const std::vector<std::string> with = rows_of(t.root(), ReadAheadMode::always, &handed_over);
    EXPECT_EQ(with, without);
    EXPECT_GE(handed_over, 19u) << "the root and every folder in it but the locked ones are handed over";
    // The tree holds what the cases are about.
    const auto has = [&](const std::string& text) {
        return std::any_of(without.begin(), without.end(), [&](const std::string& r) { return r.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(has("[Hard link: allocated space counted at its first scanned path]"));
    EXPECT_TRUE(has("folder-link file 0 0 1"));
    if (unprivileged.in_force()) {
        EXPECT_TRUE(has("locked dir 0 0 0 ") && has("[Not scanned: permission denied]"));
    }
    if (mount.mounted()) {
        EXPECT_TRUE(has("mnt file 0 0 1 ") && !has(" in dir")) << "a mount inside the scan is not entered";
    }
}

// Items, their order and the totals against a walk by descriptors, helpers forced off, left to
// the walk's choice and forced on, on a settled tree (so that helpers keep what they read) small
// and big enough for the walk to start helpers by itself: hard links across folders, links to a
// folder, a file and nowhere, an empty folder and a folder longer than the walk's batches.
TEST_F(ReadAheadScan, ItemsAndTotalsEqualAWalkByDescriptorsWithHelpersOffAutomaticAndOn) {
    struct Tree {
        const char* what;
        int big_files;
    };
    for (const Tree& tree : {Tree{"small", 300}, Tree{"past the helpers' start", 9000}}) {
        TempTree t;
        t.folder("big");
        for (int f = 0; f < tree.big_files; ++f) t.file("big/f" + std::to_string(f), static_cast<std::size_t>(f % 5 * 1500));
        build_linked_folders(t, 5, 20);
        t.folder("empty");
        ASSERT_TRUE(testing::wait_until_settled(t.root()));
        const testing::Expected expected = testing::walk_by_descriptors(t.root());
        ASSERT_EQ(expected.folders, 18u);
        ASSERT_EQ(expected.links, 3u);

        struct Mode {
            ReadAheadMode mode;
            const char* what;
        };
        for (const Mode& m : {Mode{ReadAheadMode::never, "off"}, Mode{ReadAheadMode::automatic, "automatic"},
                              Mode{ReadAheadMode::always, "on"}}) {
            SCOPED_TRACE(std::string(tree.what) + " tree, helpers " + m.what);
            set_read_ahead_mode(m.mode);
            auto scan = testing::scan_of(t.root(), "root");
            run_scan(scan);
            EXPECT_EQ(testing::walk_lines(*scan), testing::expected_lines(expected));
            FaultGuard hold(scan->lock);
            EXPECT_EQ(scan->phase, ScanPhase::complete);
            EXPECT_EQ(scan->visited, expected.rows.size());
            EXPECT_EQ(scan->skipped, expected.links);
            std::size_t hard_links = 0, links = 0;
            for (std::uint64_t id = 1; id < scan->items.size(); ++id) {
                hard_links += note_text(scan->items.note(id)) == kNoteHardLink;
                links += note_text(scan->items.note(id)) == kNoteSkippedLink;
            }
            EXPECT_EQ(hard_links, 2u);
            EXPECT_EQ(links, 3u);
            // Forced on, the walk waits for a helper to read each folder: every one is handed over.
            if (m.mode == ReadAheadMode::always) {
                EXPECT_EQ(scan->handed_over, expected.folders);
            } else if (m.mode == ReadAheadMode::never || tree.big_files < 8000) {
                EXPECT_EQ(scan->handed_over, 0u) << "no helpers";
            }
        }
    }
}

// A scan with helpers of a folder of 100,000 entries that changes while it flows to the walk in
// pieces: entries added, removed and renamed at three places of the walk, each made while the
// walk waits at its next batch (the scan's lock held), so that the walk is inside the folder.
// Every entry there throughout is counted once as the file it is, none that never existed
// appears, and a scan of the settled tree equals a walk by descriptors.
TEST_F(ReadAheadScan, BigFolderChangedWhileItFlowsInPiecesCountsWhatWasThere) {
    TempTree t;
    constexpr int kEntries = 100'000;
    t.folder("big");
    empty_files(t.at("big"), kEntries);
    t.folder("small");
    t.file("small/x", 10);
    ASSERT_TRUE(testing::wait_until_settled(t.root()));
    const auto inode_of = [&](const std::string& name) {
        struct stat st {};
        EXPECT_EQ(::lstat(t.at("big/" + name).c_str(), &st), 0) << name;
        return static_cast<std::uint64_t>(st.st_ino);
    };
    std::map<std::string, std::set<std::uint64_t>> existed;  // every name the folder held, and its files
    for (int i = 0; i < kEntries; ++i) existed["e" + std::to_string(i)].insert(inode_of("e" + std::to_string(i)));
    std::set<std::string> touched;

    for (const ReadAheadMode mode : {ReadAheadMode::always, ReadAheadMode::automatic}) {
        SCOPED_TRACE(mode == ReadAheadMode::always ? "helpers on" : "helpers started by the walk");
        set_read_ahead_mode(mode);
        auto scan = testing::scan_of(t.root(), "root");
        ASSERT_FALSE(start_walk_thread(scan));
        const int round = mode == ReadAheadMode::always ? 0 : 1;
        // At 20%, 50% and 80% of the folder: adds, then removes, then renames.
        for (int step = 0; step < 3; ++step) {
            const std::uint64_t when = kEntries / 10 * (2 + 3 * static_cast<std::uint64_t>(step));
            for (;;) {
                FaultGuard hold(scan->lock);
                ASSERT_NE(scan->phase, ScanPhase::complete) << "the walk went past the folder before the change";
                if (scan->visited < when) continue;
                ASSERT_LT(scan->visited, std::uint64_t{kEntries}) << "the walk is past the folder";
                for (int k = 0; k < 200; ++k) {
                    const std::string name = "e" + std::to_string((k * 487 + step * 97 + round * 31) % kEntries);
                    if (step == 0) {
                        const std::string added = "added-" + std::to_string(round) + "-" + std::to_string(k);
                        t.file("big/" + added, 0);
                        existed[added].insert(inode_of(added));
                    } else if (!touched.insert(name).second) {
                        continue;
                    } else if (step == 1) {
                        ASSERT_EQ(::unlink(t.at("big/" + name).c_str()), 0);
                    } else {
                        const std::string renamed = "renamed-" + name;
                        const std::uint64_t file = inode_of(name);
                        ASSERT_EQ(::rename(t.at("big/" + name).c_str(), t.at("big/" + renamed).c_str()), 0);
                        existed[renamed].insert(file);
                    }
                }
                break;
            }
        }
        testing::wait_until_finished(*scan);
        FaultGuard hold(scan->lock);
        ASSERT_EQ(scan->phase, ScanPhase::complete);
        const std::optional<std::uint64_t> big = [&]() -> std::optional<std::uint64_t> {
            for (const std::uint64_t id : scan->items.children(0)) {
                if (scan->items.os_name(id) == "big") return id;
            }
            return std::nullopt;
        }();
        ASSERT_TRUE(big);
        std::map<std::string, int> times;
        for (const std::uint64_t id : scan->items.children(*big)) {
            const std::string name(scan->items.os_name(id));
            ++times[name];
            const auto known = existed.find(name);
            ASSERT_NE(known, existed.end()) << "never there: " << name;
            // An entry removed after it was listed may go unmeasured; any other is the file it named.
            const std::optional<FileIdentity> identity = scan->items.identity(id);
            if (identity) {
                EXPECT_TRUE(known->second.count(identity->file_index)) << "another file's measurement: " << name;
            }
        }
        for (int i = 0; i < kEntries; ++i) {
            const std::string name = "e" + std::to_string(i);
            if (!touched.count(name)) { EXPECT_EQ(times[name], 1) << name; }
        }
        for (const auto& [name, n] : times) EXPECT_EQ(n, 1) << name;
    }

    ASSERT_TRUE(testing::wait_until_settled(t.root()));
    const testing::Expected expected = testing::walk_by_descriptors(t.root());
    set_read_ahead_mode(ReadAheadMode::always);
    auto scan = testing::scan_of(t.root(), "root");
    run_scan(scan);
    EXPECT_EQ(testing::walk_lines(*scan), testing::expected_lines(expected));
    FaultGuard hold(scan->lock);
    EXPECT_GE(scan->handed_over, 2u) << "the settled folder is handed over";
}

}  // namespace
}  // namespace quorvane
