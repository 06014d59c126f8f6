// Scans of real folders through the Linux layer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "scanner/walk.hpp"
#include "support/invoke.hpp"
#include "support/scan_fs.hpp"
#include "support/scan_helpers.hpp"

namespace quorvane {
namespace {

using testing::current_of;
using testing::summary_of;
using testing::TempTree;
using testing::wait_until_finished;

// Starts a scan that must succeed, waits for its walk and answers the scan.
std::shared_ptr<ScanState> scan_to_end(AppState& app, const std::string& path) {
    // On a refusal the failure is recorded without stopping the test, and the null return lets the
    // caller's ASSERT_TRUE end it; on success the answer text is the new scan's id in decimal.
    const Answer a = start_scan(path, app);
    if (!a.ok) ADD_FAILURE() << path << ": " << a.text;
    if (!a.ok) return nullptr;
    auto scan = current_of(app, std::stoull(a.text));
    if (scan) wait_until_finished(*scan);
    return scan;
}

// Three paths share b.bin (docs/b.bin, links/b-again.bin, b-third.bin), and three symbolic links
// include one to a missing target, so the expected totals cover hard links, skipped links, an
// empty folder and a zero-byte file.
void build_mixed_tree(const TempTree& t) {
    t.folder("docs");
    t.file("docs/a.txt", 10);
    t.file("docs/b.bin", 70'000);
    t.folder("docs/deep");
    t.folder("docs/deep/er");
    t.file("docs/deep/er/c", 5000);
    t.folder("empty");
    t.file("zero", 0);
    t.folder("links");
    t.hard_link("docs/b.bin", "links/b-again.bin");
    t.hard_link("docs/b.bin", "b-third.bin");
    t.symlink("docs", "links/to-docs");
    t.symlink("docs/a.txt", "links/to-a");
    t.symlink("/nowhere", "links/dangling");
}

// Declared ahead because the test below calls it before its definition.
void check_totals(const std::string& root, const testing::Totals& expected, std::uint64_t handed_over);

TEST(Scan, TotalsEqualAnIndependentWalk) {
    TempTree t;
    build_mixed_tree(t);
    // Settled, so that helpers keep what they read and the walk takes every folder from them.
    ASSERT_TRUE(testing::wait_until_settled(t.root()));
    const testing::Totals expected = testing::independent_totals(t.root());
    constexpr std::uint64_t kFolders = 6;  // the root, docs, docs/deep, docs/deep/er, empty, links
    // Each mode gets its own fresh AppState inside check_totals, so the two scans share nothing
    // but the tree.
    for (const ReadAheadMode mode : {ReadAheadMode::never, ReadAheadMode::always}) {
        SCOPED_TRACE(mode == ReadAheadMode::always ? "helpers on" : "helpers off");
        set_read_ahead_mode(mode);
        check_totals(t.root(), expected, mode == ReadAheadMode::always ? kFolders : 0);
    }
    // The mode is set without any AppState, so it is put back here for later tests in the same
    // process.
    set_read_ahead_mode(ReadAheadMode::automatic);
}

void check_totals(const std::string& root, const testing::Totals& expected, std::uint64_t handed_over) {
    AppState app;
    auto scan = scan_to_end(app, root);
    ASSERT_TRUE(scan);
    FaultGuard hold(scan->lock);
    EXPECT_EQ(scan->handed_over, handed_over) << "folders taken from the helpers";
    EXPECT_EQ(scan->phase, ScanPhase::complete);
    EXPECT_EQ(scan->visited, expected.entries);
    EXPECT_EQ(scan->skipped, expected.links);  // each symbolic link is noted and skipped
    EXPECT_EQ(scan->items.logical(0), expected.logical);
    EXPECT_EQ(scan->items.allocated(0), expected.allocated);
    EXPECT_EQ(scan->items.files(0), expected.files);
    // Hard links: the logical size counts every path, the storage once.
    EXPECT_EQ(expected.logical, 10u + 3 * 70'000 + 5000);
    // Ids start at 1 to pass over the root; of the three paths to b.bin, two carry the hard-link
    // note.
    std::uint64_t noted_links = 0;
    for (std::uint64_t id = 1; id < scan->items.size(); ++id) {
        noted_links += note_text(scan->items.note(id)) == kNoteHardLink;
    }
    EXPECT_EQ(noted_links, 2u);
}

// Raw 0xFF and 0xFE bytes are not valid UTF-8; shown names replace each with U+FFFD (EF BF BD)
// while os_path keeps the bytes as they are on disk.
TEST(Scan, InvalidUtf8NamesKeepTheirBytes) {
    TempTree t;
    const std::string folder = "bad\xff" "dir";
    t.folder(folder);
    t.file(folder + "/in\xfe", 123);
    AppState app;
    auto scan = scan_to_end(app, t.root());
    ASSERT_TRUE(scan);
    ASSERT_EQ(summary_of(*scan, 0).files, 1u);  // the folder was listed through its exact name
    // The folder is found before its file, so it gets id 1 and the file id 2.
    const ScanItem dir = summary_of(*scan, 1);
    const ScanItem file = summary_of(*scan, 2);
    EXPECT_EQ(dir.name, "bad\xEF\xBF\xBD" "dir");
    EXPECT_EQ(file.name, "in\xEF\xBF\xBD");
    EXPECT_EQ(file.path, t.root() + "/bad\xEF\xBF\xBD" "dir/in\xEF\xBF\xBD");
    EXPECT_EQ(file.os_path, t.at(folder + "/in\xfe"));
    EXPECT_EQ(file.logical, 123u);
    struct stat st {};
    // lstat on os_path proves the kept bytes still name the real file.
    EXPECT_EQ(::lstat(file.os_path.c_str(), &st), 0);  // the path reaches the file
    const Answer json = get_item(scan->id, 2, app);
    // The JSON answer carries the replacement character too, not the raw byte.
    EXPECT_NE(json.text.find(R"("name":"in)" "\xEF\xBF\xBD" R"(")"), std::string::npos) << json.text;
}

TEST(Scan, IdsFollowDiscoveryOrder) {
    TempTree t;
    for (const char* f : {"m", "c", "x", "a"}) t.folder(f);
    for (const char* f : {"m/1", "m/2", "c/z", "x/y", "x/y/w", "a/b"}) t.folder(f);
    for (const char* f : {"f1", "m/f2", "m/2/f3", "x/y/w/f4", "x/f5"}) t.file(f, 1);
    // Ids follow discovery, so item id n matches entry n-1 of the helper's list and the root takes
    // id 0, hence size is the list length plus one.
    const auto expected = testing::discovery_order(t.root());
    AppState app;
    auto scan = scan_to_end(app, t.root());
    ASSERT_TRUE(scan);
    FaultGuard hold(scan->lock);
    ASSERT_EQ(scan->items.size(), expected.size() + 1);
    for (std::uint64_t id = 1; id < scan->items.size(); ++id) EXPECT_EQ(scan->items.display_path(id), expected[id - 1]) << id;
}

TEST(Scan, CanonicalFormIsTheScanPath) {
    TempTree t;
    t.folder("a");
    t.folder("a/b");
    AppState app;
    // A doubled leading slash, a "." segment, a ".." segment and a trailing slash all fold into
    // the plain path of "a".
    auto scan = scan_to_end(app, "/" + t.at("a/./b/..") + "/");
    ASSERT_TRUE(scan);
    const ScanItem root = summary_of(*scan, 0);
    EXPECT_EQ(root.os_path, t.at("a"));
    EXPECT_EQ(root.path, t.at("a"));
    EXPECT_EQ(root.name, "a");
    // "a" holds only a folder, so its file count is zero.
    EXPECT_EQ(root.files, 0u);
    EXPECT_EQ(summary_of(*scan, 1).path, t.at("a/b"));
}

TEST(Scan, StartRefusals) {
    TempTree t;
    t.folder("real");
    t.file("file", 3);
    t.symlink("real", "link");
    AppState app;
    struct Case {
        std::string path;
        std::string error;
    };
    const Case cases[] = {
        {"relative/path", "Choose an absolute folder path"},
        {t.at("missing"), "A parent location is no longer accessible"},
        {t.at("link"), "Linked or cloud-managed locations are not supported. Choose a local folder directly."},
        {t.at("file"), "Choose a folder or a drive"},
        {t.root() + std::string("\0/x", 3), "Choose an absolute folder path"},
    };
    // Only the text is compared, since a refusal's text is its message.
    for (const Case& c : cases) EXPECT_EQ(start_scan(c.path, app).text, c.error) << c.path;
}

TEST(Scan, PathsLongerThanTheSystemLimit) {
    TempTree t;
    // Built one level at a time relative to the previous one, as no path call reaches so deep.
    const std::string name(200, 'n');
    int fd = ::open(t.root().c_str(), O_RDONLY | O_DIRECTORY);
    // The fd check stops the loop if an openat fails; the assertion after it reports that case.
    for (int level = 0; level < 25 && fd >= 0; ++level) {  // about 5,000 bytes deep
        ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
        const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
    }
    ASSERT_GE(fd, 0);
    const int leaf = ::openat(fd, "leaf", O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(leaf, 0);
    // 42 bytes from the name buffer make a leaf whose size is easy to check.
    ASSERT_EQ(::write(leaf, name.data(), 42), 42);
    ::close(leaf);
    ::close(fd);
    AppState app;
    auto scan = scan_to_end(app, t.root());
    ASSERT_TRUE(scan);
    FaultGuard hold(scan->lock);
    // 25 folders plus the leaf give 26; the leaf is the last id found, 26.
    EXPECT_EQ(scan->visited, 26u);
    EXPECT_EQ(scan->skipped, 0u);
    EXPECT_EQ(scan->items.logical(0), 42u);
    EXPECT_GT(scan->items.os_path(26).size(), 4096u);
}

TEST(Scan, SecondStartReplacesTheFirst) {
    TempTree t;
    for (int d = 0; d < 20; ++d) {
        t.folder("d" + std::to_string(d));
        for (int f = 0; f < 50; ++f) t.file("d" + std::to_string(d) + "/f" + std::to_string(f), 1);
    }
    AppState app;
    // Started without waiting, so the second start replaces it at whatever stage its walk has
    // reached.
    const Answer first = start_scan(t.root(), app);
    ASSERT_TRUE(first.ok) << first.text;
    auto old = current_of(app, std::stoull(first.text));
    ASSERT_TRUE(old);
    auto second = scan_to_end(app, t.root());
    ASSERT_TRUE(second);
    EXPECT_EQ(second->id, old->id + 1);
    // A replaced scan answers the same text to both status and cancel.
    EXPECT_EQ(scan_status(old->id, app).text, "This scan has been replaced");
    EXPECT_EQ(cancel_scan(old->id, app).text, "This scan has been replaced");
    // Replacement raised the old scan's cancel flag without any cancel call taking effect on the
    // new one.
    EXPECT_TRUE(old->cancel_requested->load());
    wait_until_finished(*old);  // the replaced walk ends too
    EXPECT_FALSE(second->cancel_requested->load());
    FaultGuard hold(second->lock);
    // 20 folders each with 50 files: 20 × 51 = 1,020 entries.
    EXPECT_EQ(second->visited, 20u * 51);
}

TEST(Scan, ThroughTheCommandChannel) {
    TempTree t;
    t.file("one", 5);
    const std::string start = R"({"cmd":"start_scan","args":{"path":")" + t.root() + R"("}})";
    // One answer per line, in order; the refused second start leaves scan 1 readable, and id 2,
    // which no start returned, gets the replaced message.
    const auto answers = testing::invoke_lines({start, R"({"cmd":"start_scan","args":{"path":"rel"}})",
                                                R"({"cmd":"get_item","args":{"scanId":1,"itemId":0}})",
                                                R"({"cmd":"scan_status","args":{"scanId":2}})"});
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_EQ(answers[0], R"({"ok":1})");
    EXPECT_EQ(answers[1], R"({"error":"Choose an absolute folder path"})");
    // Item 0 is the root: no parent, and its path is the scanned folder.
    EXPECT_TRUE(answers[2].starts_with(R"({"ok":{"id":0,"parent":null,"name":")" + t.root().substr(5) + R"(","path":")" + t.root()))
        << answers[2];
    EXPECT_EQ(answers[3], R"({"error":"This scan has been replaced"})");
}

}  // namespace
}  // namespace quorvane
