// The Linux layer on real temporary folders.
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.hpp"
#include "scanner/location.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir() {
        // mkdtemp replaces the trailing XXXXXX of the pattern in place and creates the folder with
        // owner-only access, so the writable buffer from data() ends up holding the real path; on
        // failure the constructor throws and there is no TempDir to clean up.
        std::string pattern = (fs::temp_directory_path() / "qv-platform-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        // Gives the top folder back every permission bit first, so a test that narrowed it does
        // not stop the tree below from being removed.
        fs::permissions(path_, fs::perms::all, ignored);
        remove_deep(path_);
    }
    const std::string& path() const { return path_; }
    std::string operator/(std::string_view name) const { return os_join(path_, name); }

private:
    // std::filesystem cannot remove trees deeper than PATH_MAX; the system can, level by level.
    static void remove_deep(const std::string& root) {
        // The path is wrapped in single quotes for the shell. The exit status is ignored, so a
        // failed removal leaves the folder behind without failing the test.
        const std::string command = "rm -rf '" + root + "'";
        [[maybe_unused]] const int rc = std::system(command.c_str());
    }
    std::string path_;
};

// TempDir::operator/ returns a plain string, so this overload is what lets a chain like dir /
// "real" / "file" keep joining with os_join.
std::string operator/(const std::string& folder, std::string_view name) { return os_join(folder, name); }

// Fills the file with the given count of 'x' bytes. A count of 0 still creates an empty file,
// which the listing test relies on.
void write_file(const std::string& path, std::size_t bytes) {
    std::ofstream out(path, std::ios::binary);
    out << std::string(bytes, 'x');
}

// Records a non-fatal failure with the error code and returns a default EntryMetadata, so the
// calling test keeps running and compares against zeros rather than aborting. The code shown is 0
// only when the result is neither alternative.
EntryMetadata metadata_ok(const SystemResult<EntryMetadata>& r) {
    EXPECT_TRUE(std::holds_alternative<EntryMetadata>(r)) << "metadata failed with code "
                                                          << (std::holds_alternative<SystemError>(r) ? std::get<SystemError>(r).code : 0);
    return std::holds_alternative<EntryMetadata>(r) ? std::get<EntryMetadata>(r) : EntryMetadata{};
}

// Same pattern for allocation results, whose error side is already a message text that is streamed
// into the failure.
AllocationInfo allocation_ok(const std::variant<AllocationInfo, std::string>& r) {
    EXPECT_TRUE(std::holds_alternative<AllocationInfo>(r)) << (std::holds_alternative<std::string>(r) ? std::get<std::string>(r) : "");
    return std::holds_alternative<AllocationInfo>(r) ? std::get<AllocationInfo>(r) : AllocationInfo{};
}

// Every name of a listing, with the listing's measurement of each, and the error if one came.
struct Listed {
    // Each name is paired with the measurement made through the same open listing, in the order
    // the listing yielded them.
    std::vector<std::pair<OsString, MeasuredEntry>> entries;
    // A mid-listing error; the entries gathered before it are kept.
    std::optional<SystemError> error;
    // Set only when the listing could not be opened at all; entries is then empty.
    std::optional<SystemError> open_error;
};

// `one_step`: opened by open_confirmed_listing (given `volume`), which must succeed.
Listed list_all(const OsString& folder, bool one_step = false, std::optional<std::uint64_t> volume = std::nullopt) {
    Listed out;
    ListingHandle handle;
    // The one-step open has no error to report, so a refusal is a test failure here, while the
    // two-step path hands the open error back for the test to check.
    if (one_step) {
        std::optional<ListingHandle> opened = open_confirmed_listing(folder, volume);
        if (!opened) {
            ADD_FAILURE() << "not opened in one step: " << folder;
            return out;
        }
        handle = std::move(*opened);
    } else {
        auto opened = list_directory(folder);
        if (auto* e = std::get_if<SystemError>(&opened)) {
            out.open_error = *e;
            return out;
        }
        handle = std::move(std::get<ListingHandle>(opened));
    }
    // The handle is dereferenced to the Listing that next_entry and measure_entry both need. The
    // handle stays in scope until return, so the reference remains valid for the whole loop.
    Listing& listing = *handle;
    for (;;) {
        const ListedEntry e = next_entry(listing);
        if (e.kind == ListedEntry::Kind::end) break;
        if (e.kind == ListedEntry::Kind::error) {
            out.error = e.error;
            // Checks the rule that an error ends the listing: the call after an error must yield
            // end, not another entry or a repeated error.
            EXPECT_EQ(next_entry(listing).kind, ListedEntry::Kind::end) << "an error is yielded once, then the end";
            break;
        }
        // Measures by the listed name relative to the open listing, not by a joined path, which is
        // what lets the long-path test measure entries whose full path exceeds PATH_MAX.
        out.entries.emplace_back(OsString(e.name), measure_entry(listing, e.name));
    }
    return out;
}

const MeasuredEntry* find_entry(const Listed& listed, std::string_view name) {
    for (const auto& [n, m] : listed.entries) {
        // Returns the first match by exact byte comparison, or null when the name was not listed.
        // Callers that dereference without a check assume the name is present.
        if (n == name) return &m;
    }
    return nullptr;
}

// Runs `body` in a child process; its returned text is the failure ("" passes). A child that
// cannot set itself up answers with a text starting "skip:".
std::string run_in_child(const std::function<std::string()>& body) {
    int fds[2];
    // A pipe carries the child's text back, because gtest assertions made in the forked child
    // would never reach the parent's report.
    if (::pipe(fds) != 0) return "pipe failed";
    const pid_t pid = ::fork();
    // In the child: run the body, send its text, and leave with _exit so the parent's atexit
    // handlers and static destructors do not run a second time in the copy.
    if (pid == 0) {
        ::close(fds[0]);
        const std::string result = body();
        [[maybe_unused]] const ssize_t w = ::write(fds[1], result.data(), result.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string result;
    char buffer[512];
    // Reads until end of file, which arrives once the child has exited. The parent closed its own
    // write end first; otherwise read would block forever.
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) result.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child that crashed or exited non-zero yields a failure text, never an empty string, so it
    // can never pass as success.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child process failed";
    return result;
}

// An ordinary user may still mount in a user namespace of its own, mapped to itself.
bool enter_user_namespace() {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    // A new user namespace together with a new mount namespace is what gives an unprivileged
    // process the right to mount inside it.
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    const auto write = [](const char* file, const std::string& text) {
        std::ofstream out(file);
        out << text;
        return static_cast<bool>(out.flush());
    };
    // The kernel requires setgroups to be denied before an unprivileged process may write gid_map.
    // Each map has a single range of length 1 that maps the caller's own id to itself. Returns
    // true only if all three writes flushed.
    return write("/proc/self/setgroups", "deny") && write("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") &&
           write("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
}

// Collects failures as text for run_in_child instead of using EXPECT, since the child cannot
// report to gtest. `text` must be a string literal, because it is joined to "; " at compile time.
// The macro expects a local std::string named failures.
#define CHILD_EXPECT(cond, text)               \
    do {                                        \
        if (!(cond)) failures += text "; ";     \
    } while (0)

// ---------------------------------------------------------------------------------------------

TEST(PlatformIdentity, HardLinksShareAnIdentityAndACopyDoesNot) {
    TempDir dir;
    write_file(dir / "a", 10000);
    // A hard link makes "b" a second name of the same file, while copy_file creates a separate
    // file with equal contents.
    ASSERT_EQ(::link((dir / "a").c_str(), (dir / "b").c_str()), 0);
    fs::copy_file(dir / "a", dir / "copy");

    const AllocationInfo a = allocation_ok(query_allocation(dir / "a"));
    const AllocationInfo b = allocation_ok(query_allocation(dir / "b"));
    const AllocationInfo copy = allocation_ok(query_allocation(dir / "copy"));
    EXPECT_EQ(a.identity, b.identity);
    EXPECT_NE(a.identity, copy.identity);
    // 10000 bytes cannot fit in fewer than 10000 allocated bytes, and rounding up to whole blocks
    // may only add to that.
    EXPECT_GE(a.allocated, 10000u);  // st_blocks × 512, whole blocks

    // The listing's own measurement gives the same values as the path queries.
    const Listed listed = list_all(dir.path());
    // Exactly a, b and copy; a count of 3 also shows that no dot entries were listed.
    ASSERT_EQ(listed.entries.size(), 3u);
    const MeasuredEntry* b_entry = find_entry(listed, "b");
    ASSERT_NE(b_entry, nullptr);
    ASSERT_TRUE(b_entry->allocation.has_value());
    const AllocationInfo measured = allocation_ok(*b_entry->allocation);
    EXPECT_EQ(measured.identity, a.identity);
    EXPECT_EQ(measured.allocated, a.allocated);
    // Both names of the hard-linked file count, so b has 2 links while the copy has its own single
    // link.
    EXPECT_EQ(b_entry->link_count, 2u);
    EXPECT_EQ(find_entry(listed, "copy")->link_count, 1u);
    const EntryMetadata by_path = metadata_ok(no_follow_metadata(dir / "b"));
    const EntryMetadata by_listing = metadata_ok(b_entry->metadata);
    EXPECT_EQ(by_listing.size, 10000u);
    EXPECT_EQ(by_listing.attributes, by_path.attributes);
    EXPECT_EQ(by_listing.last_write, by_path.last_write);
    EXPECT_FALSE(by_path.attributes & (kAttributeDirectory | kLocationMask));
}

TEST(PlatformMetadata, LastWriteIsFiletimeTicks) {
    TempDir dir;
    write_file(dir / "f", 1);
    // 2001-09-09 01:46:40.123456789 UTC.
    const timespec times[2] = {{1'000'000'000, 123'456'789}, {1'000'000'000, 123'456'789}};
    // Flags 0 means the path is followed, which is harmless here because f is a regular file.
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "f").c_str(), times, 0), 0);
    const EntryMetadata m = metadata_ok(no_follow_metadata(dir / "f"));
    // Worked value: 116444736000000000 ticks is the FILETIME offset from 1601 to 1970. Each second
    // adds 10^7 ticks of 100 ns, and 123456789 ns becomes 1234567 ticks, with the last 89 ns
    // truncated.
    EXPECT_EQ(m.last_write, 116'444'736'000'000'000ull + 1'000'000'000ull * 10'000'000ull + 1'234'567ull);
    // Before 1601 cannot be told; it reads as 0 rather than wrapping.
    const timespec ancient[2] = {{-12'000'000'000, 0}, {-12'000'000'000, 0}};
    // The offset above equals 11644473600 seconds, so -12e9 seconds lies before 1601. The check
    // runs only where the file system accepts such a time and stores it unchanged.
    if (::utimensat(AT_FDCWD, (dir / "f").c_str(), ancient, 0) == 0) {
        struct stat s;
        ASSERT_EQ(::stat((dir / "f").c_str(), &s), 0);
        if (s.st_mtime == -12'000'000'000) {
            EXPECT_EQ(metadata_ok(no_follow_metadata(dir / "f")).last_write, 0u);
        }
    }
}

TEST(PlatformLinks, SymbolicLinksAreNameSurrogateReparsePointsNeverFollowed) {
    TempDir dir;
    write_file(dir / "target-file", 5000);
    fs::create_directory(dir / "target-folder");
    write_file(dir / "target-folder" / "inside", 1);
    fs::create_symlink(dir / "target-file", dir / "to-file");
    fs::create_directory_symlink(dir / "target-folder", dir / "to-folder");
    // A link to a name that does not exist, used to show that no-follow queries still succeed on
    // it.
    fs::create_symlink(dir / "nowhere", dir / "dangling");

    const AllocationInfo file_alloc = allocation_ok(query_allocation(dir / "target-file"));
    const Listed listed = list_all(dir.path());
    for (const char* name : {"to-file", "to-folder", "dangling"}) {
        SCOPED_TRACE(name);
        const EntryMetadata m = metadata_ok(no_follow_metadata(dir / name));
        // The link reads as a reparse point but never as a directory, including the link that
        // leads to a folder.
        EXPECT_EQ(m.attributes & (kAttributeReparsePoint | kAttributeDirectory), kAttributeReparsePoint);
        EXPECT_EQ(m.reparse_tag, kReparseTagSymlink);
        EXPECT_FALSE(is_directory_entry(m));
        // A symbolic link's own size is the length of its target text, so this confirms the link
        // itself was measured.
        EXPECT_EQ(m.size, fs::read_symlink(dir / name).string().size());  // the link's own size

        const MeasuredEntry* e = find_entry(listed, name);
        ASSERT_NE(e, nullptr);
        const EntryMetadata measured = metadata_ok(e->metadata);
        EXPECT_EQ(measured.attributes, m.attributes);
        EXPECT_EQ(measured.reparse_tag, kReparseTagSymlink);
        // A link is listed with metadata but no allocation, so it is never counted as file
        // contents.
        EXPECT_FALSE(e->allocation.has_value()) << "a link is never measured as a file";

        // query_allocation reports the link itself, never what it leads to.
        const AllocationInfo link_alloc = allocation_ok(query_allocation(dir / name));
        // The link's identity differs from its target's, which shows that query_allocation did not
        // go through the link.
        EXPECT_NE(link_alloc.identity, file_alloc.identity);
        EXPECT_EQ(check_location(dir / name), std::string(kLinkedLocation));
    }

    // follow_metadata goes through a link; a dangling one fails.
    const EntryMetadata followed = metadata_ok(follow_metadata(dir / "to-file"));
    EXPECT_EQ(followed.size, 5000u);
    EXPECT_EQ(followed.attributes & kAttributeReparsePoint, 0u);
    EXPECT_TRUE(is_directory_entry(metadata_ok(follow_metadata(dir / "to-folder"))));
    const auto dangling = follow_metadata(dir / "dangling");
    ASSERT_TRUE(std::holds_alternative<SystemError>(dangling));
    // Following a dangling link fails with ENOENT, carried as the raw errno value.
    EXPECT_EQ(std::get<SystemError>(dangling).code, static_cast<std::uint32_t>(ENOENT));

    // canonical_path follows every link.
    const auto canonical_root = canonical_path(dir.path());
    ASSERT_TRUE(std::holds_alternative<OsString>(canonical_root));
    const auto canonical = canonical_path(dir / "to-folder");
    ASSERT_TRUE(std::holds_alternative<OsString>(canonical));
    // Compared against the canonical form of the temporary root, because the temp path may itself
    // pass through links.
    EXPECT_EQ(std::get<OsString>(canonical), os_join(std::get<OsString>(canonical_root), "target-folder"));
}

TEST(PlatformLocation, TextsOfTheFirstFailingLevel) {
    TempDir dir;
    fs::create_directories(dir / "real" / "deeper");
    fs::create_directory_symlink(dir / "real", dir / "link");
    write_file(dir / "real" / "file", 3);

    struct Case {
        std::string path;
        std::optional<std::string_view> expected;
    };
    // Each case is either confirmed (nullopt) or expected to fail with the text of the first
    // failing level met when walking from the top.
    const Case cases[] = {
        {dir / "real/deeper", std::nullopt},
        {dir / "real/file", std::nullopt},
        {"/", std::nullopt},
        {dir / "missing", kParentInaccessible},
        {dir / "missing/below", kParentInaccessible},
        {dir / "link", kLinkedLocation},               // the link is the last level
        {dir / "link/", kLinkedLocation},
        {dir / "link/deeper", kLinkedLocation},        // a level above is a link
        {dir / "link/not-there", kParentInaccessible}, // the missing level is met first
        {dir / "real/file/below", kParentInaccessible},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const auto text = check_location(c.path);
        if (c.expected) {
            EXPECT_EQ(text, std::string(*c.expected));
            // location_confirmed must agree with check_location: it is true exactly when
            // check_location returns no text.
            EXPECT_FALSE(location_confirmed(c.path));
        } else {
            EXPECT_EQ(text, std::nullopt);
            EXPECT_TRUE(location_confirmed(c.path));
        }
        // The one-step open succeeds exactly for the confirmed folders.
        EXPECT_EQ(open_confirmed_listing(c.path).has_value(), !c.expected && fs::is_directory(c.path));
    }
    // The same levels below a held folder, examined from it.
    auto top = list_directory(dir.path());
    // The listing is only a way to obtain a held folder; that held handle is what the relative
    // checks below run against.
    ASSERT_TRUE(std::holds_alternative<ListingHandle>(top));
    const HeldFolderHandle held = hold_folder(*std::get<ListingHandle>(top));
    ASSERT_TRUE(held);
    // Overwriting the variant destroys the ListingHandle, which proves the held folder stays
    // usable without it.
    top = SystemError{};  // the held folder outlives its listing
    for (const Case& c : cases) {
        // "/" and paths ending in a slash have no relative form below the held folder, so they are
        // skipped.
        if (c.path == "/" || c.path.back() == '/') continue;
        // Drops the root path and its separator; for example dir/link/deeper becomes link/deeper.
        const std::string relative = c.path.substr(dir.path().size() + 1);
        SCOPED_TRACE(relative);
        // Relative checks from the held folder must give the same texts as the path-based checks.
        EXPECT_EQ(check_location_at(*held, relative), c.expected ? std::optional<std::string>(*c.expected) : std::nullopt);
        EXPECT_EQ(open_confirmed_listing_at(*held, relative).has_value(), !c.expected && fs::is_directory(c.path));
        // Never listed through a link, nor as a file.
        EXPECT_EQ(std::holds_alternative<ListingHandle>(list_directory_at(*held, relative)), !c.expected && fs::is_directory(c.path));
    }
    // A one-step open of a confirmed folder lists both of its entries, deeper and file.
    const Listed one_step = list_all(dir / "real", true);
    ASSERT_EQ(one_step.entries.size(), 2u);
    const MeasuredEntry* deeper = find_entry(one_step, "deeper");
    ASSERT_NE(deeper, nullptr);
    EXPECT_TRUE(is_directory_entry(metadata_ok(deeper->metadata)));
    EXPECT_EQ(metadata_ok(find_entry(one_step, "file")->metadata).size, 3u);
}

TEST(PlatformThreads, DetachedTableHoldsNothingOtherThreadsOpened) {
    TempDir dir;
    const int shared = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A fresh descriptor is at least 3, since stdin, stdout and stderr hold 0 to 2.
    ASSERT_GE(shared, 3);
    int seen_there = 0;
    int own = -1;
    std::thread([&] {
        detach_descriptor_table();
        // fcntl returns -1 for a descriptor the calling table does not hold, so -1 here shows the
        // thread's table no longer contains the shared descriptor.
        seen_there = ::fcntl(shared, F_GETFD);
        own = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);  // its own table still works
        if (own >= 0) ::close(own);
    }).join();
    EXPECT_EQ(seen_there, -1) << "the thread's table starts without the other threads' descriptors";
    EXPECT_GE(own, 0);
    // The main thread still holds the shared descriptor after the detached thread has finished
    // with its own table.
    EXPECT_GE(::fcntl(shared, F_GETFD), 0) << "the rest of the process keeps its descriptor";
    ::close(shared);
}

// A thread with a table of its own spells its own descriptors' paths, whatever the first thread
// holds at the same numbers.
TEST(PlatformThreads, DetachedThreadSpellsItsOwnDescriptors) {
    TempDir dir;
    fs::create_directories(fs::path(dir.path()) / "mine" / "deep");
    fs::create_directories(fs::path(dir.path()) / "other");
    std::vector<int> held;
    // Sixteen open descriptors in the first thread take up low numbers that the detached thread's
    // own descriptors may reuse. A path resolved through the shared table would then name the
    // "other" folder instead of "mine/deep".
    for (int i = 0; i < 16; ++i) held.push_back(::open((fs::path(dir.path()) / "other").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    SystemResult<OsString> there = SystemError{};
    std::thread([&] {
        detach_descriptor_table();
        there = canonical_path((fs::path(dir.path()) / "mine" / "deep").native());
    }).join();
    for (const int fd : held) ::close(fd);
    const SystemResult<OsString> here = canonical_path((fs::path(dir.path()) / "mine" / "deep").native());
    ASSERT_TRUE(std::holds_alternative<OsString>(here));
    ASSERT_TRUE(std::holds_alternative<OsString>(there)) << "error " << std::get<SystemError>(there).code;
    // The path resolved in the detached thread must match the one resolved normally in the main
    // thread.
    EXPECT_EQ(std::get<OsString>(there), std::get<OsString>(here));
}

TEST(PlatformMemory, TableRegionsAreZeroedAlignedAndApartWhetherPreparedOrNot) {
    // 2 << 20 is 2 MiB. Each region must also be aligned to its own size.
    constexpr std::size_t kRegion = std::size_t{2} << 20;
    std::vector<void*> regions;
    for (int round = 0; round < 6; ++round) {
        // Every other region is asked for early, so both the prepared and the direct way are met.
        if (round % 2 == 0) prepare_table_memory(kRegion);
        // One round waits before allocating, so a prepared region is taken after a delay as well
        // as right away.
        if (round == 2) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        void* p = allocate_table_memory(kRegion);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % kRegion, 0u) << round;
        const auto* bytes = static_cast<const unsigned char*>(p);
        std::size_t nonzero = 0;
        // Samples the first and last byte of every 512-byte block. For 2 MiB that is 4096 blocks,
        // and the test expects each sample to be zero.
        for (std::size_t i = 0; i < kRegion; i += 512) nonzero += bytes[i] != 0 || bytes[i + 511] != 0;
        EXPECT_EQ(nonzero, 0u) << round;
        // Fills each region with a non-zero pattern, so a region handed out again without zeroing
        // would show up as nonzero in a later round.
        std::memset(p, 0xA5, kRegion);
        regions.push_back(p);
    }
    std::sort(regions.begin(), regions.end());
    for (std::size_t i = 1; i < regions.size(); ++i) {
        // After sorting by address, neighbours at least kRegion apart prove that no two regions
        // overlap.
        EXPECT_GE(static_cast<char*>(regions[i]) - static_cast<char*>(regions[i - 1]), static_cast<std::ptrdiff_t>(kRegion));
    }
    // Each region is released with the same size it was allocated with.
    for (void* p : regions) release_table_memory(p, kRegion);
}

TEST(PlatformListing, ListsEveryNameOnceWithoutDotEntries) {
    TempDir dir;
    std::vector<std::string> names;
    // 3000 long names make the folder too large for one directory read, so the listing must
    // continue correctly across reads.
    for (int i = 0; i < 3000; ++i) names.push_back("entry-with-a-longish-name-" + std::to_string(i));  // more than one read
    for (const auto& n : names) write_file(dir / n, 0);
    fs::create_directory(dir / "sub");
    names.push_back("sub");

    const Listed listed = list_all(dir.path());
    EXPECT_FALSE(listed.error.has_value());
    std::vector<std::string> got;
    for (const auto& [n, m] : listed.entries) got.push_back(n);
    std::sort(got.begin(), got.end());
    std::sort(names.begin(), names.end());
    // The sorted lists must be equal, so each name appears once, none is missing, and "." and ".."
    // are absent.
    EXPECT_EQ(got, names);
    const MeasuredEntry* sub = find_entry(listed, "sub");
    ASSERT_NE(sub, nullptr);
    EXPECT_TRUE(is_directory_entry(metadata_ok(sub->metadata)));
    // A subfolder is listed as a directory and, like links, gets no allocation.
    EXPECT_FALSE(sub->allocation.has_value());
}

TEST(PlatformListing, OneStepListingTakesTheVolumeItIsGivenForItsSubFolders) {
    TempDir dir;
    fs::create_directories(dir / "sub" / "inner");
    const Listed top = list_all(dir.path());
    const MeasuredEntry* sub = find_entry(top, "sub");
    ASSERT_NE(sub, nullptr);
    // The volume recorded for sub in the parent's listing is the reference for the cases below.
    ASSERT_TRUE(sub->volume.has_value());
    struct Case {
        std::optional<std::uint64_t> volume;
        bool other_file_system;
    };
    // The cases are: no volume given, the matching volume, and a different volume obtained by
    // adding 1.
    const Case cases[] = {{std::nullopt, false}, {sub->volume, false}, {*sub->volume + 1, true}};
    for (const Case& c : cases) {
        const Listed listed = list_all(dir / "sub", true, c.volume);
        const MeasuredEntry* inner = find_entry(listed, "inner");
        ASSERT_NE(inner, nullptr);
        const EntryMetadata& m = metadata_ok(inner->metadata);
        EXPECT_EQ(inner->volume, sub->volume) << "an entry's own volume, whatever the listing was given";
        // When the given volume differs from inner's, inner is tagged as a mount point and is not
        // treated as a folder to enter, even though its own volume is still reported unchanged.
        EXPECT_EQ(m.reparse_tag == kReparseTagMountPoint, c.other_file_system) << c.other_file_system;
        EXPECT_EQ(is_directory_entry(m), !c.other_file_system) << "another file system is not walked into";
    }
}

TEST(PlatformListing, MissingFolderAndAFileAreTheMissingEntity) {
    TempDir dir;
    write_file(dir / "file", 1);
    const Listed missing = list_all(dir / "missing");
    ASSERT_TRUE(missing.open_error.has_value());
    // Both a missing path and a path naming a file report "entity not found" when opened as a
    // listing.
    EXPECT_EQ(error_kind_text(*missing.open_error), "entity not found");
    EXPECT_TRUE(missing.entries.empty());

    const Listed file = list_all(dir / "file");
    ASSERT_TRUE(file.open_error.has_value());
    EXPECT_EQ(error_kind_text(*file.open_error), "entity not found");
}

// A folder with one file, its listing read up to that file's entry.
struct OneFileListing {
    // Members are constructed in declaration order: dir first, then handle. On destruction the
    // listing is closed before the folder is removed.
    TempDir dir;
    ListingHandle handle;
    ListedEntry entry;
    OneFileListing(const char* name, std::size_t bytes) {
        write_file(dir / name, bytes);
        auto opened = list_directory(dir.path());
        if (auto* h = std::get_if<ListingHandle>(&opened)) handle = std::move(*h);
        // Reads only the first entry; with a single file in the folder that entry is the file
        // itself.
        if (handle) entry = next_entry(*handle);
    }
};

TEST(PlatformListing, EntryGoneBeforeItIsMeasured) {
    OneFileListing one("gone", 1);
    ASSERT_EQ(one.entry.kind, ListedEntry::Kind::entry);
    const OsString name(one.entry.name);
    // The file is removed between listing and measuring, to check how a vanished entry is
    // measured.
    fs::remove(one.dir / name);
    const MeasuredEntry m = measure_entry(*one.handle, name);
    ASSERT_TRUE(std::holds_alternative<SystemError>(m.metadata));
    // Measuring a name that no longer exists gives ENOENT in the metadata and leaves allocation
    // empty.
    EXPECT_EQ(std::get<SystemError>(m.metadata).code, static_cast<std::uint32_t>(ENOENT));
    EXPECT_FALSE(m.allocation.has_value());
}

TEST(PlatformListing, MeasuresExactlyTheNameGiven) {
    OneFileListing one("file", 3);
    ASSERT_EQ(one.entry.kind, ListedEntry::Kind::entry);
    const ListedEntry& e = one.entry;
    struct Case {
        OsStringView name;
        std::uint32_t error;  // 0: measured as the file
    };
    const OsString copy(e.name);
    // One byte longer than NAME_MAX, so no single name component can have this length.
    const OsString too_long(NAME_MAX + 1, 'x');
    const Case cases[] = {
        {e.name, 0},
        {copy, 0},
        {e.name.substr(0, 3), ENOENT},  // a part of the listed name is another name
        {"file/", EINVAL},
        {OsStringView("fi\0le", 5), EINVAL},
        {too_long, EINVAL},
    };
    for (const Case& c : cases) {
        // Each case is measured by name against the same open listing. An empty error field means
        // the 3-byte file is expected.
        const MeasuredEntry m = measure_entry(*one.handle, c.name);
        if (c.error == 0) {
            EXPECT_EQ(metadata_ok(m.metadata).size, 3u) << c.name;
        } else {
            ASSERT_TRUE(std::holds_alternative<SystemError>(m.metadata)) << c.name;
            EXPECT_EQ(std::get<SystemError>(m.metadata).code, c.error) << c.name;
        }
    }
}

TEST(PlatformNames, InvalidUtf8KeepsItsBytes) {
    TempDir dir;
    const std::string name = "bad-\xFF\xFE-name\xC3";
    write_file(dir / name, 7);
    const Listed listed = list_all(dir.path());
    ASSERT_EQ(listed.entries.size(), 1u);
    // The listed name is compared byte for byte with what was written: invalid UTF-8 is passed
    // through unchanged.
    EXPECT_EQ(listed.entries[0].first, name);
    EXPECT_EQ(metadata_ok(listed.entries[0].second.metadata).size, 7u);
    EXPECT_EQ(metadata_ok(no_follow_metadata(dir / name)).size, 7u);
    // Path checks accept the non-UTF-8 name like any other.
    EXPECT_EQ(check_location(dir / name), std::nullopt);
    EXPECT_EQ(os_to_display(name), "bad-\xEF\xBF\xBD\xEF\xBF\xBD-name\xEF\xBF\xBD");
}

TEST(PlatformLongPaths, TreeDeeperThanPathMaxIsListedMeasuredAndChecked) {
    TempDir dir;
    const std::string level(200, 'd');
    OsString deep = dir.path();
    // Levels are created and opened relative to a descriptor, because path-based calls stop
    // working once the full path exceeds PATH_MAX.
    int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    // Builds until the path is more than twice PATH_MAX. With PATH_MAX 4096, each level adds 201
    // characters (200 plus the separator), so this takes roughly forty levels beyond the temp
    // path.
    while (deep.size() < 2 * PATH_MAX + 100) {
        ASSERT_EQ(::mkdirat(fd, level.c_str(), 0755), 0);
        const int next = ::openat(fd, level.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        ASSERT_GE(next, 0);
        fd = next;
        deep = os_join(deep, level);
    }
    const int file = ::openat(fd, "leaf", O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::write(file, "12345", 5), 5);
    ::close(file);
    ASSERT_EQ(::mkdirat(fd, "sub", 0755), 0);
    // "up" is a link to "/", so the deep folder holds a file, a folder and a link.
    ASSERT_EQ(::symlinkat("/", fd, "up"), 0);
    ::close(fd);

    // The deep folder is listed by its full over-long path, which the layer has to resolve on its
    // own.
    const Listed listed = list_all(deep);
    ASSERT_FALSE(listed.open_error.has_value());
    ASSERT_EQ(listed.entries.size(), 3u);
    const MeasuredEntry* leaf = find_entry(listed, "leaf");
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(metadata_ok(leaf->metadata).size, 5u);

    const OsString leaf_path = os_join(deep, "leaf");
    EXPECT_EQ(metadata_ok(no_follow_metadata(leaf_path)).size, 5u);
    EXPECT_EQ(metadata_ok(follow_metadata(leaf_path)).size, 5u);
    ASSERT_TRUE(leaf->allocation.has_value());
    EXPECT_EQ(allocation_ok(query_allocation(leaf_path)).identity, allocation_ok(*leaf->allocation).identity);
    EXPECT_EQ(check_location(os_join(deep, "sub")), std::nullopt);
    EXPECT_TRUE(location_confirmed(os_join(deep, "sub")));
    EXPECT_EQ(check_location(os_join(deep, "up")), std::string(kLinkedLocation));
    EXPECT_EQ(check_location(os_join(deep, "none")), std::string(kParentInaccessible));
    // Volume space is reported for the deep path too.
    EXPECT_TRUE(volume_space(deep).has_value());

    const auto root = canonical_path(dir.path());
    ASSERT_TRUE(std::holds_alternative<OsString>(root));
    for (const OsString& p : {os_join(deep, "sub"), leaf_path}) {
        const auto c = canonical_path(p);
        ASSERT_TRUE(std::holds_alternative<OsString>(c)) << std::get<SystemError>(c).code;
        // None of the created levels is a link, so the canonical path is the canonical root
        // followed by the rest of the original path unchanged.
        EXPECT_EQ(std::get<OsString>(c), std::get<OsString>(root) + p.substr(dir.path().size()));
    }
    const auto through_link = canonical_path(os_join(os_join(deep, "up"), "tmp"));
    // Only checked when /tmp is a real folder; otherwise the canonical path would continue through
    // /tmp's own link.
    if (fs::exists("/tmp") && !fs::is_symlink("/tmp")) {
        ASSERT_TRUE(std::holds_alternative<OsString>(through_link));
        EXPECT_EQ(std::get<OsString>(through_link), "/tmp");
    }
}

TEST(PlatformTexts, SystemErrorsReadAsMessageAndCode) {
    // The message text is followed by the decimal errno value in parentheses.
    EXPECT_EQ(os_error_text(SystemError{ENOENT}), "No such file or directory (os error 2)");
    TempDir dir;
    const auto missing = query_allocation(dir / "missing");
    ASSERT_TRUE(std::holds_alternative<std::string>(missing));
    EXPECT_EQ(std::get<std::string>(missing), "No such file or directory (os error 2)");

    struct Row {
        int code;
        std::string_view text;
    };
    // Several codes share one kind text (EACCES and EPERM, EMFILE and ENFILE). A code with no kind
    // of its own reads as uncategorized, as EIO does here.
    const Row rows[] = {
        {EACCES, "permission denied"},
        {EPERM, "permission denied"},
        {ENOENT, "entity not found"},
        {ENOTDIR, "not a directory"},
        {ELOOP, "filesystem loop or indirection limit (e.g. symlink loop)"},
        {ENAMETOOLONG, "invalid filename"},
        {EMFILE, "too many open files"},
        {ENFILE, "too many open files"},
        {EIO, "uncategorized error"},
    };
    for (const Row& r : rows) EXPECT_EQ(error_kind_text(SystemError{static_cast<std::uint32_t>(r.code)}), r.text) << r.code;
}

// ---------------------------------------------------------------------------------------------
// Cases that need a child process: a mount namespace of its own, or an unprivileged user.

TEST(PlatformMounts, MountedFolderIsAReparsePointFromItsParentAndPlainByItsOwnPath) {
    TempDir dir;
    fs::create_directory(dir / "mnt");
    const std::string result = run_in_child([&]() -> std::string {
        // A plain mount namespace needs privilege; without it the test falls back to a private
        // user namespace, and skips if both fail.
        if (::unshare(CLONE_NEWNS) != 0 && !enter_user_namespace()) {
            return "skip: cannot make a mount namespace (" + std::string(std::strerror(errno)) + ")";
        }
        // Marks every mount private and recursive, so the tmpfs mounted next stays inside the
        // child's namespace and is not propagated to the host.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "skip: cannot make mounts private";
        // A 1 MiB tmpfs; that size is the total checked at the end.
        if (::mount("qvtest", (dir / "mnt").c_str(), "tmpfs", 0, "size=1m") != 0) {
            return "skip: cannot mount a tmpfs (" + std::string(std::strerror(errno)) + ")";
        }
        // The file is written inside the tmpfs, so it exists only in the child's mount namespace.
        write_file(dir / "mnt" / "inside", 10);
        std::string failures;
        const Listed listed = list_all(dir.path());
        const MeasuredEntry* mnt = find_entry(listed, "mnt");
        CHILD_EXPECT(mnt != nullptr, "mnt listed");
        if (mnt) {
            const auto* m = std::get_if<EntryMetadata>(&mnt->metadata);
            CHILD_EXPECT(m != nullptr, "mnt measured");
            if (m) {
                // Seen from its parent's listing, the mount root carries the mount point tag and
                // is not treated as a folder to enter.
                CHILD_EXPECT((m->attributes & kAttributeReparsePoint) && m->reparse_tag == kReparseTagMountPoint, "mount point tag from the parent");
                CHILD_EXPECT(!is_directory_entry(*m), "not walked into");
            }
            CHILD_EXPECT(!mnt->allocation.has_value(), "no allocation");
        }
        const auto own = no_follow_metadata(dir / "mnt");
        const auto* o = std::get_if<EntryMetadata>(&own);
        // Queried by its own path, the mount root is a plain folder with none of the location bits
        // set.
        CHILD_EXPECT(o && is_directory_entry(*o) && !(o->attributes & kLocationMask), "plain folder by its own path");
        CHILD_EXPECT(!check_location(dir / "mnt").has_value(), "check passes on the mount root");
        CHILD_EXPECT(location_confirmed(dir / "mnt" / "inside"), "confirmed through the mount");
        const Listed inside = list_all(dir / "mnt");
        const MeasuredEntry* f = find_entry(inside, "inside");
        CHILD_EXPECT(f && f->allocation.has_value(), "the mounted tree lists as usual");
        const Listed one_step = list_all(dir.path(), true);
        const MeasuredEntry* again = find_entry(one_step, "mnt");
        const auto* am = again ? std::get_if<EntryMetadata>(&again->metadata) : nullptr;
        CHILD_EXPECT(am && am->reparse_tag == kReparseTagMountPoint, "mount point tag through a one-step listing");
        // From a held folder above it, the mount is a level that may not be passed.
        auto top = list_directory(dir.path());
        // The held folder sits above the mount, so the relative calls below must meet the mount as
        // a level they may not cross.
        const HeldFolderHandle held = std::holds_alternative<ListingHandle>(top) ? hold_folder(*std::get<ListingHandle>(top)) : nullptr;
        CHILD_EXPECT(held != nullptr, "folder held");
        if (held) {
            CHILD_EXPECT(!open_confirmed_listing_at(*held, "mnt"), "not opened in one step below a held folder");
            CHILD_EXPECT(check_location_at(*held, "mnt") == std::string(kLinkedLocation), "a mounted level below a held folder");
            const auto crossed = list_directory_at(*held, "mnt");
            const auto* e = std::get_if<SystemError>(&crossed);
            // Listing across the mount from a held folder fails with EXDEV.
            CHILD_EXPECT(e && e->code == EXDEV, "never listed below a held folder");
        }
        const auto space = volume_space(dir / "mnt");
        // The total of 1024 × 1024 matches the size=1m option given to the mount.
        CHILD_EXPECT(space && space->total == 1024 * 1024, "space of the tmpfs");
        return failures;
    });
    // A child that could not set up its namespace or mount reports a "skip:" text, which becomes a
    // skipped test instead of a failure.
    if (result.rfind("skip:", 0) == 0) GTEST_SKIP() << result;
    EXPECT_EQ(result, "");
}

TEST(PlatformPermissions, UnreadableFolderAsAnUnprivilegedUser) {
    TempDir dir;
    // Others may read and enter the top folder, so the unprivileged child can reach "locked"
    // itself.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    fs::create_directories(dir / "locked" / "inner");
    write_file(dir / "locked" / "secret", 4);
    // "locked" gets no permissions at all, so its contents cannot be listed or passed through by
    // anyone except root.
    fs::permissions(dir / "locked", fs::perms::none);
    const std::string result = run_in_child([&]() -> std::string {
        // 65534 is the id this test switches to when running as root.
        const uid_t nobody = 65534;
        // Root reads everything: become nobody first (an ordinary user already is unprivileged).
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 || ::setresuid(nobody, nobody, nobody) != 0)) {
            // The order is supplementary groups, then gid, then uid, because once uid is no longer
            // root the gid can no longer be changed.
            return "skip: cannot become an unprivileged user (" + std::string(std::strerror(errno)) + ")";
        }
        std::string failures;
        const Listed listed = list_all(dir / "locked");
        CHILD_EXPECT(listed.open_error && error_kind_text(*listed.open_error) == "permission denied", "listing denied");
        // Its own metadata is readable: the folder passes its check and only its listing fails.
        CHILD_EXPECT(!check_location(dir / "locked").has_value(), "the locked folder itself passes");
        // Anything below the locked folder fails its check with the parent-inaccessible text.
        CHILD_EXPECT(check_location(dir / "locked" / "inner") == std::string(kParentInaccessible), "below it is inaccessible");
        CHILD_EXPECT(!location_confirmed(dir / "locked" / "inner"), "not confirmed below it");
        CHILD_EXPECT(!open_confirmed_listing(dir / "locked"), "not opened in one step: the usual way tells why");
        const auto alloc = query_allocation(dir / "locked" / "secret");
        CHILD_EXPECT(std::holds_alternative<std::string>(alloc) &&
                         std::get<std::string>(alloc) == "Permission denied (os error 13)",
                     "allocation text");
        return failures;
    });
    // Restores access so the TempDir destructor, which only resets the top folder, can remove the
    // locked subtree.
    fs::permissions(dir / "locked", fs::perms::owner_all);
    if (result.rfind("skip:", 0) == 0) GTEST_SKIP() << result;
    EXPECT_EQ(result, "");
}

}  // namespace
}  // namespace quorvane
