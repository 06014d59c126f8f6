// `npm test`: the unit suites (Vitest), then the built page in Chromium. Builds the page first
// when dist/ is missing or older than its sources. Exits non-zero when anything failed.
import { spawn } from "node:child_process";
import { existsSync, readdirSync, statSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

const ui = fileURLToPath(new URL("..", import.meta.url));
const bin = (name) => join(ui, "node_modules", ".bin", name);

// A suite stuck in a loop must not hold up `make test`: each step gets at most five minutes
// then its whole process group (workers and browsers included) is ended.
const STEP_LIMIT_MS = Number(process.env.QUORVANE_TEST_STEP_LIMIT_MS ?? 5 * 60 * 1000);

// Every step runs in an English-speaking person's locale and in UTC, whatever the host's, as the
// page tests' browser does: the figures the suites expect are grouped the English way.
const env = { ...process.env, LC_ALL: "en_US.UTF-8", LANG: "en_US.UTF-8", LANGUAGE: "en_US", TZ: "UTC" };
for (const name of Object.keys(env)) if (name.startsWith("LC_") && name !== "LC_ALL") delete env[name];

function newest(path) {
  const s = statSync(path);
  if (!s.isDirectory()) return s.mtimeMs;
  return Math.max(s.mtimeMs, ...readdirSync(path).map((name) => newest(join(path, name))));
}

let current = null;
for (const signal of ["SIGINT", "SIGTERM"]) {
  process.on(signal, () => {
    if (current) {
      try {
        process.kill(-current.pid, "SIGKILL");
      } catch {
        // already gone
      }
    }
    process.exit(1);
  });
}

function run(label, command, args) {
  console.log(`\n== ${label}`);
  return new Promise((resolve) => {
    const child = spawn(command, args, { cwd: ui, env, stdio: "inherit", detached: true });
    current = child;
    const timer = setTimeout(() => {
      console.error(`${label}: stopped after ${STEP_LIMIT_MS / 1000} s`);
      try {
        process.kill(-child.pid, "SIGKILL");
      } catch {
        // already gone
      }
    }, STEP_LIMIT_MS);
    child.on("exit", (code) => {
      clearTimeout(timer);
      current = null;
      resolve(code === 0);
    });
  });
}

const built = join(ui, "dist", "index.html");
const sources = ["src", "index.html", "vite.config.ts", "package-lock.json", "../VERSION"].map((p) => newest(join(ui, p)));
let ok = true;
if (!existsSync(built) || statSync(built).mtimeMs < Math.max(...sources)) {
  ok = (await run("build", "npm", ["run", "build"])) && ok;
}
ok = (await run("type check of the tests", bin("tsc"), ["--noEmit", "-p", "tsconfig.tests.json"])) && ok;
ok = (await run("unit tests (vitest)", bin("vitest"), ["run"])) && ok;
if (existsSync(built)) {
  ok = (await run("page tests (chromium)", process.execPath, ["--test", "--test-reporter=spec", "--test-concurrency=1", "tests/page/"])) && ok;
} else {
  console.error("page tests skipped: the build failed");
  ok = false;
}
console.log(ok ? "\nAll page test suites passed." : "\nSome page test suites failed.");
process.exit(ok ? 0 : 1);
