// The built page served on loopback and one Chromium, shared by the tests of one file.
import { after, before } from "node:test";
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
