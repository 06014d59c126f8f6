// `npm test`: the unit suites (Vitest), then the built page in Chromium. Builds the page first
// when dist/ is missing or older than its sources. Exits non-zero when anything failed.
import { spawnSync } from "node:child_process";
import { existsSync, readdirSync, statSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

const ui = fileURLToPath(new URL("..", import.meta.url));

function newest(path) {
  const s = statSync(path);
  if (!s.isDirectory()) return s.mtimeMs;
  return Math.max(s.mtimeMs, ...readdirSync(path).map((name) => newest(join(path, name))));
}

function run(label, command, args) {
  console.log(`\n== ${label}`);
  const r = spawnSync(command, args, { cwd: ui, stdio: "inherit" });
  return r.status === 0;
}

const built = join(ui, "dist", "index.html");
const sources = ["src", "index.html", "vite.config.ts", "package-lock.json"].map((p) => newest(join(ui, p)));
let ok = true;
if (!existsSync(built) || statSync(built).mtimeMs < Math.max(...sources)) {
  ok = run("build", "npm", ["run", "build"]) && ok;
}
ok = run("type check of the tests", "npx", ["tsc", "--noEmit", "-p", "tsconfig.tests.json"]) && ok;
ok = run("unit tests (vitest)", "npx", ["vitest", "run"]) && ok;
if (existsSync(built)) {
  ok = run("page tests (chromium)", "node", ["--test", "--test-reporter=spec", "--test-concurrency=1", "tests/page/"]) && ok;
} else {
  console.error("page tests skipped: the build failed");
  ok = false;
}
console.log(ok ? "\nAll page test suites passed." : "\nSome page test suites failed.");
process.exit(ok ? 0 : 1);
