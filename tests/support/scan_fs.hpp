// Real temporary folders for the scan tests, and an independent walk to check scans against.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace quorvane::testing {

// A temporary folder, removed with everything in it at the end of the test.
class TempTree {
public:
    TempTree() {
        char name[] = "/tmp/qv-scan-XXXXXX";
        if (!mkdtemp(name)) throw std::runtime_error("mkdtemp failed");
        root_ = name;
    }
    ~TempTree() {
        // rm copes with paths longer than PATH_MAX.
        const std::string cmd = "chmod -R u+rwx '" + root_ + "' 2>/dev/null; rm -rf '" + root_ + "'";
        if (std::system(cmd.c_str()) != 0) std::perror("cleanup");
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::string& root() const { return root_; }
    std::string at(const std::string& rel) const { return rel.empty() ? root_ : root_ + "/" + rel; }

    void folder(const std::string& rel) const { check(::mkdir(at(rel).c_str(), 0755), rel); }
    void file(const std::string& rel, std::size_t bytes) const {
        const int fd = ::open(at(rel).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        check(fd, rel);
        const std::string data(bytes, 'x');
        if (bytes && ::write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) throw std::runtime_error("write " + rel);
        ::close(fd);
    }
    void hard_link(const std::string& existing, const std::string& rel) const {
        check(::link(at(existing).c_str(), at(rel).c_str()), rel);
    }
    void symlink(const std::string& target, const std::string& rel) const {
        check(::symlink(target.c_str(), at(rel).c_str()), rel);
    }

private:
    static void check(int rc, const std::string& what) {
        if (rc < 0) throw std::runtime_error("cannot create " + what);
    }
    std::string root_;
};

// What a scan of a folder must find, computed with plain lstat calls.
struct Totals {
    std::uint64_t entries = 0;
    std::uint64_t logical = 0;
    std::uint64_t allocated = 0;
    std::uint64_t files = 0;
    std::uint64_t links = 0;
};

inline void independent_walk(const std::string& folder, Totals& t, std::set<std::pair<dev_t, ino_t>>& seen) {
    DIR* d = ::opendir(folder.c_str());
    if (!d) return;
    std::vector<std::string> folders;
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = folder + "/" + name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) continue;
        ++t.entries;
        if (S_ISDIR(st.st_mode)) {
            folders.push_back(path);
        } else if (S_ISLNK(st.st_mode)) {
            ++t.files;
            ++t.links;
        } else {
            ++t.files;
            t.logical += static_cast<std::uint64_t>(st.st_size);
            if (seen.insert({st.st_dev, st.st_ino}).second) t.allocated += static_cast<std::uint64_t>(st.st_blocks) * 512;
        }
    }
    ::closedir(d);
    for (const auto& f : folders) independent_walk(f, t, seen);
}

inline Totals independent_totals(const std::string& folder) {
    Totals t;
    std::set<std::pair<dev_t, ino_t>> seen;
    independent_walk(folder, t, seen);
    return t;
}

struct Row {
    std::uint64_t parent;
    std::string name;
};

// What the walk must find, worked out by descriptors alone: the items in the walk's order (a
// stack of folders, the one found last listed first) and the totals, hard links counted once and
// symbolic links as files without size. Folders stays every folder listed, the root's included.
struct Expected {
    std::vector<Row> rows;
    std::uint64_t logical = 0, allocated = 0, files = 0, links = 0, folders = 0;
};

inline Expected walk_by_descriptors(const std::string& root) {
    Expected e;
    std::set<std::pair<dev_t, ino_t>> seen;
    std::vector<std::pair<int, std::uint64_t>> stack{{::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), 0}};
    while (!stack.empty()) {
        const auto [fd, id] = stack.back();
        stack.pop_back();
        DIR* d = ::fdopendir(fd);
        if (!d) continue;
        ++e.folders;
        while (dirent* entry = ::readdir(d)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            e.rows.push_back({id, name});
            struct stat st {};
            if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (S_ISDIR(st.st_mode)) {
                stack.emplace_back(::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC), e.rows.size());
                continue;
            }
            ++e.files;
            if (S_ISLNK(st.st_mode)) {
                ++e.links;
                continue;
            }
            e.logical += static_cast<std::uint64_t>(st.st_size);
            if (seen.insert({st.st_dev, st.st_ino}).second) e.allocated += static_cast<std::uint64_t>(st.st_blocks) * 512;
        }
        ::closedir(d);
    }
    return e;
}

// The expected items as "parent name" lines in the walk's order, then the root's totals.
inline std::vector<std::string> expected_lines(const Expected& e) {
    std::vector<std::string> lines;
    for (const Row& r : e.rows) lines.push_back(std::to_string(r.parent) + " " + r.name);
    lines.push_back("totals " + std::to_string(e.logical) + " " + std::to_string(e.allocated) + " " + std::to_string(e.files));
    return lines;
}

// Waits until every folder below `root` (and it) last changed longer ago than read-ahead needs
// before it keeps a folder's listing; false after ten seconds.
inline bool wait_until_settled(const std::string& root) {
    // Four times read-ahead's margin; times of whole seconds (or two) need two seconds more.
    constexpr long long kSettledNanos = 200'000'000;
    constexpr long long kCoarseNanos = 2'000'000'000 + kSettledNanos;
    long long latest = 0;
    std::vector<std::string> stack{root};
    while (!stack.empty()) {
        const std::string folder = stack.back();
        stack.pop_back();
        struct stat st {};
        if (::lstat(folder.c_str(), &st) != 0) continue;
        for (const struct timespec& t : {st.st_ctim, st.st_mtim}) {
            const long long margin = t.tv_nsec % 100'000'000 == 0 ? kCoarseNanos : kSettledNanos;
            latest = std::max(latest, t.tv_sec * 1'000'000'000LL + t.tv_nsec + margin);
        }
        DIR* d = ::opendir(folder.c_str());
        if (!d) continue;
        while (dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != ".." && e->d_type == DT_DIR) stack.push_back(folder + "/" + name);
        }
        ::closedir(d);
    }
    for (int tries = 0;; ++tries) {
        struct timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        if (now.tv_sec * 1'000'000'000LL + now.tv_nsec > latest) return true;
        if (tries == 10'000) return false;
        ::usleep(1000);
    }
}

// The paths a depth-first walk with a stack meets, in order, listing order as readdir gives it.
inline std::vector<std::string> discovery_order(const std::string& root) {
    std::vector<std::string> order;
    std::vector<std::string> stack{root};
    while (!stack.empty()) {
        const std::string folder = stack.back();
        stack.pop_back();
        DIR* d = ::opendir(folder.c_str());
        if (!d) continue;
        while (dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            const std::string path = folder + "/" + name;
            order.push_back(path);
            struct stat st {};
            if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) stack.push_back(path);
        }
        ::closedir(d);
    }
    return order;
}

// How many entries a folder lists (of /proc/self/fd, the open descriptors; of /proc/self/task,
// the threads).
inline std::size_t entries_in(const char* folder) {
    std::size_t n = 0;
    if (DIR* d = ::opendir(folder)) {
        while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
        ::closedir(d);
    }
    return n;
}

}  // namespace quorvane::testing
