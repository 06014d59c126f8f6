"""Start-up failures: without a display the program reports why on standard error and ends with 101."""
import os
import subprocess
import tempfile
import unittest

BIN = os.environ["QUORVANE_BIN"]
AUTOMATION_BIN = os.environ["QUORVANE_AUTOMATION_BIN"]


class StartWithoutDisplay(unittest.TestCase):
    def run_without(self, display):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env["GDK_BACKEND"] = "x11"
        env["XDG_DATA_HOME"] = self.home
        if display is not None:
            env["DISPLAY"] = display
        return subprocess.run([BIN], env=env, capture_output=True, text=True, timeout=60)

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.home = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def test_reports_and_exits_101(self):
        for display, description in ((None, "cannot open display"), (":987", "cannot open display: :987")):
            with self.subTest(display=display):
                result = self.run_without(display)
                self.assertEqual(result.returncode, 101, result.stderr)
                self.assertEqual(result.stderr.strip().splitlines()[-1], "Quorvane could not start: " + description)
                self.assertEqual(result.stdout, "")
                # Nothing was created before the failure: the window's data folder stays untouched.
                self.assertEqual(os.listdir(self.home), [])


class StartWithoutTheContextThread(unittest.TestCase):
    def test_thread_creation_failure_exits_101(self):
        env = dict(os.environ, LD_PRELOAD=os.environ["QUORVANE_REFUSE_THREADS"])
        result = subprocess.run([BIN], env=env, capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 101, result.stderr)
        self.assertEqual(result.stderr.strip().splitlines()[-1],
                         "unable to create thread with 8MiB stack: Resource temporarily unavailable (os error 11)")


class AutomationOnlyInTheTestBuild(unittest.TestCase):
    def imports(self, binary):
        return subprocess.run(["nm", "-D", "--undefined-only", binary], capture_output=True, text=True, check=True).stdout

    def test_product_cannot_allow_automation(self):
        self.assertNotIn("webkit_web_context_set_automation_allowed", self.imports(BIN))
        self.assertIn("webkit_web_context_set_automation_allowed", self.imports(AUTOMATION_BIN))


if __name__ == "__main__":
    unittest.main()
