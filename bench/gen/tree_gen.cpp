// Builds a deterministic tree for the scan benchmark: folders of varied fan-out and depth, files of
// mixed sizes (empty, small, block-sized, sparse and large), hard links, symbolic links and empty
// folders. The same arguments always give the same names, sizes and shape.
//
//     bench-tree-gen ROOT [ENTRIES=1000000] [SEED=1]
//     bench-tree-gen ROOT --shape wide|long|big|long-big
//
// A shape is a tree of empty files that strains read-ahead's bounds rather than the walk:
//   wide      7 folders of 130,000 files with 40-byte names
//   long      9,000 files beside 7 folders of 30,000, names of 247 bytes
//   big       one folder of 200,000 files with 7-byte names beside 9,000 files
//   long-big  one folder of 100,000 files with 255-byte names beside 9,000 files
// ROOT must not exist yet. Entries are created relative to their folder's descriptor.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "../common/bench_names.hpp"

namespace {

using bench::Rng;
using bench::make_name;

[[noreturn]] void fail(const char* what, const std::string& name) {
    std::fprintf(stderr, "bench-tree-gen: %s %s: %s\n", what, name.c_str(), std::strerror(errno));
    std::exit(1);
}

struct Folder {
    std::string path;
    int depth;
};

// `count` empty files in `folder` (made if `make`), each name `length` bytes: a serial padded
// with a letter of its own.
void fill(const std::string& folder, bool make, std::uint64_t count, std::size_t length) {
    if (make && ::mkdir(folder.c_str(), 0755) != 0) fail("mkdir", folder);
    const int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) fail("open", folder);
    for (std::uint64_t i = 0; i < count; ++i) {
        std::string name = std::to_string(i);
        name.insert(0, length > name.size() ? length - name.size() : 0, 'q');
        const int fd = ::openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) fail("create", name);
        ::close(fd);
    }
    ::close(dir_fd);
}

int make_shape(const std::string& root, const std::string& shape) {
    struct Shape {
        const char* name;
        std::uint64_t beside;  // files in the root
        int folders;
        std::uint64_t files;  // in each folder
        std::size_t length;
    };
    static const Shape kShapes[] = {
        {"wide", 0, 7, 130'000, 40},
        {"long", 9'000, 7, 30'000, 247},
        {"big", 9'000, 1, 200'000, 7},
        {"long-big", 9'000, 1, 100'000, 255},
    };
    for (const Shape& s : kShapes) {
        if (shape != s.name) continue;
        fill(root, true, s.beside, s.length);
        for (int f = 0; f < s.folders; ++f) fill(root + "/folder" + std::to_string(f), true, s.files, s.length);
        std::printf("%s: shape %s: %llu entries\n", root.c_str(), s.name,
                    static_cast<unsigned long long>(s.beside + s.folders * (s.files + 1)));
        return 0;
    }
    std::fprintf(stderr, "bench-tree-gen: no shape %s (wide, long, big, long-big)\n", shape.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench-tree-gen ROOT [ENTRIES] [SEED] | ROOT --shape wide|long|big|long-big\n");
        return 2;
    }
    const std::string root = argv[1];
    if (argc > 3 && std::strcmp(argv[2], "--shape") == 0) return make_shape(root, argv[3]);
    const std::uint64_t entries = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1'000'000;
    Rng rng{argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1};
    if (::mkdir(root.c_str(), 0755) != 0) fail("mkdir", root);

    static char block[65536];
    std::memset(block, 'q', sizeof block);

    std::deque<Folder> folders;
    folders.push_back({root, 0});
    std::vector<std::string> link_sources;  // regular files to link to later (paths from ROOT)
    std::uint64_t made = 0, serial = 0;
    std::uint64_t counts[5] = {};  // folders, files, hard links, symbolic links, empty folders

    while (made < entries && !folders.empty()) {
        const Folder f = folders.front();
        folders.pop_front();
        const int dir_fd = ::open(f.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir_fd < 0) fail("open", f.path);
        // Most folders hold a few to a few dozen entries; some hold hundreds.
        std::uint64_t n_files = rng.below(10) == 0 ? 100 + rng.below(400) : rng.below(40);
        std::uint64_t n_dirs = f.depth < 12 ? rng.below(f.depth < 3 ? 9 : 5) : 0;
        if (folders.empty() && n_dirs == 0) n_dirs = 2;  // the tree never runs dry before its size
        for (std::uint64_t i = 0; i < n_dirs && made < entries; ++i, ++made) {
            const std::string name = make_name(rng, serial++);
            if (::mkdirat(dir_fd, name.c_str(), 0755) != 0) fail("mkdir", f.path + "/" + name);
            if (rng.below(12) == 0) {  // an empty folder, never filled
                ++counts[4];
                continue;
            }
            folders.push_back({f.path + "/" + name, f.depth + 1});
            ++counts[0];
        }
        for (std::uint64_t i = 0; i < n_files && made < entries; ++i, ++made) {
            const std::string name = make_name(rng, serial++);
            const std::uint64_t kind = rng.below(100);
            if (kind < 1 && !link_sources.empty()) {  // a hard link to an earlier file
                const std::string& src = link_sources[rng.below(link_sources.size())];
                if (::linkat(AT_FDCWD, src.c_str(), dir_fd, name.c_str(), 0) != 0) fail("link", name);
                ++counts[2];
                continue;
            }
            if (kind < 2) {  // a symbolic link, to a file or a folder, sometimes dangling
                const std::string target = rng.below(2) ? std::string("..") : link_sources.empty() ? "missing" : link_sources.back();
                if (::symlinkat(target.c_str(), dir_fd, name.c_str()) != 0) fail("symlink", name);
                ++counts[3];
                continue;
            }
            const int fd = ::openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0) fail("create", name);
            std::uint64_t size = 0;
            if (kind < 40) {
                size = 0;
            } else if (kind < 85) {
                size = 1 + rng.below(2000);
            } else if (kind < 95) {
                size = 4096 + rng.below(60000);
            } else if (kind < 99) {
                size = 1'000'000 + rng.below(100'000'000);  // sparse: logical far above allocated
                if (::ftruncate(fd, static_cast<off_t>(size)) != 0) fail("truncate", name);
                size = 0;
            } else {
                size = 200'000 + rng.below(300'000);
            }
            while (size > 0) {
                const std::size_t chunk = size < sizeof block ? size : sizeof block;
                if (::write(fd, block, chunk) != static_cast<ssize_t>(chunk)) fail("write", name);
                size -= chunk;
            }
            ::close(fd);
            ++counts[1];
            if (rng.below(50) == 0) link_sources.push_back(f.path + "/" + name);
        }
        ::close(dir_fd);
    }
    std::printf("%s: %llu entries: %llu folders, %llu files, %llu hard links, %llu symbolic links, %llu empty folders\n",
                root.c_str(), static_cast<unsigned long long>(made), static_cast<unsigned long long>(counts[0]),
                static_cast<unsigned long long>(counts[1]), static_cast<unsigned long long>(counts[2]),
                static_cast<unsigned long long>(counts[3]), static_cast<unsigned long long>(counts[4]));
    return 0;
}
