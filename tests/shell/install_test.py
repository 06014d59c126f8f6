"""The desktop form of the executable's resources, as `cmake --install` lays them out."""
import os
import struct
import subprocess
import tempfile
import unittest

BUILD = os.environ["QUORVANE_BUILD_DIR"]


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", path
    return struct.unpack(">II", head[16:24])


class Install(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.prefix = cls.tmp.name
        subprocess.run(["cmake", "--install", BUILD, "--prefix", cls.prefix], check=True, capture_output=True)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def path(self, *parts):
        return os.path.join(self.prefix, *parts)

    def test_program_and_desktop_entry(self):
        self.assertTrue(os.access(self.path("bin", "quorvane"), os.X_OK))
        self.assertFalse(os.path.exists(self.path("bin", "quorvane-automation")))
        with open(self.path("share", "applications", "app.quorvane.desktop.desktop"), encoding="utf-8") as f:
            entry = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
        self.assertEqual(entry["Name"], "Quorvane")
        self.assertEqual(entry["Comment"], "A local, visual disk space explorer")
        self.assertEqual(entry["Exec"], "quorvane")
        self.assertEqual(entry["Icon"], "app.quorvane.desktop")
        self.assertEqual(entry["Type"], "Application")

    def test_icons_at_every_size(self):
        for size in (16, 24, 32, 48, 64, 128, 256):
            with self.subTest(size=size):
                icon = self.path("share", "icons", "hicolor", "%dx%d" % (size, size), "apps", "app.quorvane.desktop.png")
                self.assertEqual(png_size(icon), (size, size))
        self.assertTrue(os.path.isfile(self.path("share", "icons", "hicolor", "scalable", "apps", "app.quorvane.desktop.svg")))

    def test_package_information_carries_the_version(self):
        with open(self.path("share", "metainfo", "app.quorvane.desktop.metainfo.xml"), encoding="utf-8") as f:
            info = f.read()
        self.assertIn('<release version="0.1.0-rc.2"', info)
        self.assertIn("<id>app.quorvane.desktop</id>", info)


if __name__ == "__main__":
    unittest.main()
