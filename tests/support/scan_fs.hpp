// Real temporary folders for the scan tests, and an independent walk to check scans against.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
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
