// The built page served on loopback and one Chromium, shared by the tests of one file.
import { after, before } from "node:test";
import assert from "node:assert/strict";
import { isDeepStrictEqual } from "node:util";
import { mkdir } from "node:fs/promises";
import { fileURLToPath } from "node:url";
import { launch } from "./browser.mjs";
import { serve } from "./server.mjs";

export const shots = fileURLToPath(new URL("../../test-results", import.meta.url));
const dist = fileURLToPath(new URL("../../dist", import.meta.url));

/** Registers the file's set-up and tear-down; the returned object holds `server` and `browser` once started. */
export function builtPage() {
  const session = { server: undefined, browser: undefined };
  before(async () => {
    session.server = await serve(dist);
    session.browser = await launch();
    await mkdir(shots, { recursive: true });
  });
  after(async () => {
    await session.browser?.close();
    await session.server?.close();
  });
  return session;
}

/**
 * Reads until the value equals `expected`, then returns; fails with the last value after `timeoutMs`.
 * The page refetches its view in an effect, a task after the input that asked for it, so what an
 * action changes in the list cannot be read straight after the action.
 */
export async function eventually(read, expected, timeoutMs = 5000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const actual = await read();
    if (isDeepStrictEqual(actual, expected) || Date.now() >= deadline) {
      assert.deepEqual(actual, expected);
      return;
    }
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}
