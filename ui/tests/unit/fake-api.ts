// A fake bridge whose every call waits until the test settles it.
import type { NativeApi } from "../../src/api";

export type PendingCall = { member: keyof NativeApi; args: unknown[]; resolve(v: unknown): void; reject(e: unknown): void };

export function fakeApi() {
  const calls: PendingCall[] = [];
  const member = (name: keyof NativeApi) => (...args: unknown[]) =>
    new Promise((resolve, reject) => calls.push({ member: name, args, resolve, reject }));
  const api = Object.fromEntries(
    (["drives", "choose", "start", "status", "cancel", "view", "item", "reveal", "recycle"] as const).map((n) => [n, member(n)]),
  ) as unknown as NativeApi;
  const of = (name: keyof NativeApi) => calls.filter((c) => c.member === name);
  const last = (name: keyof NativeApi) => of(name).at(-1)!;
  return { api, calls, of, last };
}
