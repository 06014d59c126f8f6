"""Fixture trees for the flows, and what the scan of each should report, counted from the disk."""
import os
import shutil
import stat
import tempfile

MIB = 1024 * 1024


def write(path, size, fill=b"q"):
    """A file of real data (so that it takes its blocks on disk)."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(fill * size)


def bulk(root, folders, per_folder):
    """Many empty folders: enough entries that the walk runs over several status polls (a folder
    costs the walk more than a file, for the same cost to make)."""
    os.makedirs(root)
    for i in range(folders):
        name = "d%03d" % i
        os.mkdir(os.path.join(root, name))
        fd = os.open(os.path.join(root, name), os.O_RDONLY | os.O_DIRECTORY)
        try:
            for j in range(per_folder):
                os.mkdir("e%04d" % j, dir_fd=fd)
        finally:
            os.close(fd)


def quick_base():
    """A memory file system for big throw-away trees when there is one: making and removing
    100,000 folders there takes seconds, not the half minute of a journalled disk."""
    try:
        with open("/proc/mounts") as f:
            if any(line.split()[1] == "/dev/shm" and line.split()[2] == "tmpfs" for line in f):
                if os.access("/dev/shm", os.W_OK):
                    return "/dev/shm"
    except OSError:
        pass
    return None


def totals(root):
    """Files, folders, logical and allocated bytes as a walk that skips links would find them:
    every path counts its size, shared storage counts once, links count as files of 0 bytes."""
    files = folders = logical = allocated = 0
    seen = set()
    for dirpath, dirnames, filenames in os.walk(os.fsencode(root)):
        for name in dirnames + filenames:
            st = os.lstat(os.path.join(dirpath, name))
            if stat.S_ISDIR(st.st_mode):
                folders += 1
                continue
            files += 1
            if stat.S_ISLNK(st.st_mode):
                continue
            logical += st.st_size
            if (st.st_dev, st.st_ino) not in seen:
                seen.add((st.st_dev, st.st_ino))
                allocated += st.st_blocks * 512
    return {"files": files, "folders": folders, "logical": logical, "allocated": allocated}


class Tree:
    def __init__(self, prefix, base=None):
        self.top = tempfile.mkdtemp(prefix=prefix, dir=base)
        self.root = os.path.join(self.top, "Explore")
        self.locked = []
        os.makedirs(self.root)

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def lock(self, *parts):
        """Takes every permission off a folder (for the program, when it runs without root's override)."""
        os.chmod(self.path(*parts), 0)
        self.locked.append(self.path(*parts))

    def cleanup(self):
        for p in self.locked:
            os.chmod(p, 0o755)
        shutil.rmtree(self.top)


def explore_tree(bulk_folders=0, bulk_each=0):
    """The main fixture: a few named folders of distinct sizes, a hard-linked pair, files to recycle,
    and when asked a folder "bulk" of many empty folders (then on the quick file system)."""
    t = Tree("qv-e2e-tree-", quick_base() if bulk_folders else None)
    write(t.path("media", "film.mkv"), 6 * MIB)
    write(t.path("media", "clips", "intro.mp4"), 2 * MIB)
    write(t.path("media", "clips", "outro.mp4"), 1 * MIB)
    write(t.path("docs", "report.pdf"), 900 * 1024)
    write(t.path("docs", "notes.txt"), 40 * 1024)
    write(t.path("docs", "backup.zip"), 700 * 1024)
    write(t.path("docs", "photos.zip"), 300 * 1024)
    write(t.path("linked", "original.dat"), 3 * MIB)
    os.link(t.path("linked", "original.dat"), t.path("linked", "twin.dat"))
    write(t.path("recycle", "old-a.bin"), 96 * 1024)
    write(t.path("recycle", "old-b.bin"), 64 * 1024)
    write(t.path("recycle", "old-c.bin"), 32 * 1024)
    write(t.path("recycle", "changed.bin"), 16 * 1024)
    write(t.path("top.log"), 5 * 1024)
    if bulk_folders:
        bulk(t.path("bulk"), bulk_folders, bulk_each)
    return t
