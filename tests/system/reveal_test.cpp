// Showing items in the file manager over a private session bus. Each case runs this binary again
// as a child under dbus-run-session (so no bus or daemon outlives it); the child scans a tree,
// reveals a fixed set of its items and prints one answer a line; a stand-in file manager records
// the URIs it was given.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gio/gio.h>

#include "commands/commands.hpp"
#include "scanner/walk.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quorvane;

// The items each child reveals, by name in the tree ("." the root, "#unknown" an id past the end).
const std::vector<std::string> kRevealed = {".", "a b.txt", "dir", "link-ok", "link-dangling", "gone", "#unknown"};

std::vector<std::string> read_lines(const fs::path& p) {
    std::vector<std::string> out;
    std::ifstream in(p);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::string file_uri(const fs::path& p) {
    gchar* uri = g_filename_to_uri(p.c_str(), nullptr, nullptr);
    std::string out = uri ? uri : "";
    g_free(uri);
    return out;
}

// ---------------------------------------------------------------------------------------------
// The child: runs on the private bus.
pid_t start_file_manager(const std::string& record, bool refuse) {
    int out[2];
    if (pipe(out) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        execl(QUORVANE_TEST_FILE_MANAGER, QUORVANE_TEST_FILE_MANAGER, record.c_str(), refuse ? "--refuse" : nullptr, nullptr);
        _exit(127);
    }
    close(out[1]);
    char buf[16] = {};
    const ssize_t n = read(out[0], buf, sizeof buf - 1);  // "ready" once it owns the name
    close(out[0]);
    if (n <= 0 || std::strncmp(buf, "ready", 5) != 0) return -1;
    return pid;
}

int reveal_child(const std::string& mode, const fs::path& root, const std::string& record) {
    pid_t manager = 0;
    if (mode != "none") {
        manager = start_file_manager(record, mode == "refuse");
        if (manager < 0) {
            std::puts("file manager did not start");
            return 1;
        }
    }
    AppState app;
    auto scan = std::make_shared<ScanState>();
    scan->id = ++app.next_scan_id;
    scan->items.reset_root(root.native(), root.filename().string(), 0);
    run_scan(scan);
    app.current = scan;
    fs::remove(root / "gone");

    std::map<OsString, std::uint64_t> ids;
    for (std::uint64_t i = 0; i < scan->items.size(); ++i) ids[scan->items.os_path(i)] = i;
    for (const std::string& name : kRevealed) {
        const std::uint64_t id = name == "#unknown" ? scan->items.size() : ids.at((name == "." ? root : root / name).native());
        const Answer a = reveal_item(scan->id, id, app);
        std::printf("%s\t%s\n", name.c_str(), a.ok ? a.text.c_str() : ("error: " + a.text).c_str());
    }
    std::fflush(stdout);
    if (manager > 0) {
        kill(manager, SIGTERM);
        waitpid(manager, nullptr, 0);
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// The parent side.
class Reveal : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qv-reveal-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        base_ = tmpl;
        root_ = base_ / "tree";
        fs::create_directories(root_ / "dir");
        std::ofstream(root_ / "a b.txt") << "a";
        std::ofstream(root_ / "gone") << "g";
        fs::create_symlink(root_ / "a b.txt", root_ / "link-ok");
        fs::create_symlink(root_ / "missing", root_ / "link-dangling");
        // Keep the child away from the desktop's own settings and handlers.
        for (const char* d : {"home", "data", "nodata", "config", "noconfig"}) fs::create_directories(base_ / d);
    }
    void TearDown() override { fs::remove_all(base_); }

    // Runs the child under its own session bus; its answers by item name.
    std::map<std::string, std::string> run(const std::string& mode) {
        const std::string self = fs::read_symlink("/proc/self/exe").string();
        const std::string cmd = "env -u DBUS_SESSION_BUS_ADDRESS -u XDG_RUNTIME_DIR HOME=" + (base_ / "home").string() +
                                " XDG_DATA_HOME=" + (base_ / "data").string() + " XDG_DATA_DIRS=" + (base_ / "nodata").string() +
                                " XDG_CONFIG_HOME=" + (base_ / "config").string() +
                                " XDG_CONFIG_DIRS=" + (base_ / "noconfig").string() + " dbus-run-session -- '" + self +
                                "' --reveal-child " + mode + " '" + root_.string() + "' '" + record().string() + "'";
        std::map<std::string, std::string> answers;
        FILE* p = popen(cmd.c_str(), "r");
        if (!p) return answers;
        char buf[4096];
        while (std::fgets(buf, sizeof buf, p)) {
            std::string line(buf);
            if (!line.empty() && line.back() == '\n') line.pop_back();
            const auto tab = line.find('\t');
            if (tab != std::string::npos) answers[line.substr(0, tab)] = line.substr(tab + 1);
            else answers["?"] += line;
        }
        EXPECT_EQ(pclose(p), 0);
        return answers;
    }
    fs::path record() const { return base_ / "record.txt"; }

    // A default handler for folders that records what it was asked to open.
    void install_folder_handler() {
        const fs::path script = base_ / "open.sh";
        std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record().string() << "'\n";
        fs::permissions(script, fs::perms::owner_all);
        fs::create_directories(base_ / "data" / "applications");
        std::ofstream(base_ / "data" / "applications" / "qv-test-open.desktop")
            << "[Desktop Entry]\nType=Application\nName=Test opener\nExec=" << script.string()
            << " %u\nMimeType=inode/directory;\n";
        std::ofstream(base_ / "config" / "mimeapps.list") << "[Default Applications]\ninode/directory=qv-test-open.desktop\n";
    }

    fs::path base_, root_;
};

TEST_F(Reveal, FileManagerIsShownEachItemItself) {
    const auto answers = run("service");
    ASSERT_EQ(answers.size(), kRevealed.size()) << answers.begin()->second;
    for (const char* shown : {".", "a b.txt", "dir", "link-ok"}) EXPECT_EQ(answers.at(shown), "null") << shown;
    EXPECT_EQ(answers.at("link-dangling"), "error: This item no longer exists");
    EXPECT_EQ(answers.at("gone"), "error: This item no longer exists");
    EXPECT_EQ(answers.at("#unknown"), "error: Unknown item");
    // The link's own path, not its target's; names escaped as URIs.
    const std::vector<std::string> expected = {file_uri(root_), file_uri(root_ / "a b.txt"), file_uri(root_ / "dir"),
                                               file_uri(root_ / "link-ok")};
    EXPECT_EQ(read_lines(record()), expected);
    EXPECT_NE(expected[1].find("a%20b.txt"), std::string::npos);
}

TEST_F(Reveal, FileManagerRefusalIsTheAnswer) {
    const auto answers = run("refuse");
    ASSERT_EQ(answers.size(), kRevealed.size());
    EXPECT_EQ(answers.at("a b.txt"), "error: Test file manager refused");
    EXPECT_EQ(answers.at("dir"), "error: Test file manager refused");
    EXPECT_EQ(answers.at("gone"), "error: This item no longer exists");
}

TEST_F(Reveal, WithoutFileManagerTheContainingFolderOpens) {
    install_folder_handler();
    const auto answers = run("none");
    ASSERT_EQ(answers.size(), kRevealed.size());
    for (const char* shown : {".", "a b.txt", "dir", "link-ok"}) EXPECT_EQ(answers.at(shown), "null") << shown;
    EXPECT_EQ(answers.at("gone"), "error: This item no longer exists");
    // The handler runs on its own; wait for its four lines.
    std::vector<std::string> opened;
    for (int i = 0; i < 600 && opened.size() < 4; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        opened = read_lines(record());
    }
    // GLib hands a local folder to the handler as a path or as a URI.
    for (std::string& line : opened) {
        if (gchar* path = g_filename_from_uri(line.c_str(), nullptr, nullptr)) {
            line = path;
            g_free(path);
        }
    }
    std::sort(opened.begin(), opened.end());
    std::vector<std::string> expected = {base_.string(), root_.string(), root_.string(), root_.string()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(opened, expected);
}

TEST_F(Reveal, WithoutFileManagerOrHandlerTheFailureIsTheAnswer) {
    const auto answers = run("none");
    ASSERT_EQ(answers.size(), kRevealed.size());
    for (const char* name : {"a b.txt", "dir"}) {
        const std::string& a = answers.at(name);
        EXPECT_TRUE(a.starts_with("error: ") && a.size() > 7) << a;
    }
    EXPECT_FALSE(fs::exists(record()));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--reveal-child") == 0) return reveal_child(argv[2], argv[3], argv[4]);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
