import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { ExplorerApp } from "../../src/ExplorerApp";
import { fakeApi } from "./fake-api";

async function flush() {
  await act(async () => {
    await Promise.resolve();
  });
}

const button = (name: string | RegExp) => screen.getByRole("button", { name });
const disabled = (el: HTMLElement) => (el as HTMLButtonElement).disabled;

afterEach(() => {
  document.body.innerHTML = "";
  localStorage.clear();
});

describe("frame in the native window", () => {
  it("disables only the scan starters while a scan starts", async () => {
    const t = fakeApi();
    render(<ExplorerApp api={t.api} native />);
    t.last("drives").resolve([{ path: "/", total: 0, free: 0 }]);
    await flush();
    expect(document.querySelector(".drive-caption")!.textContent).toBe("0 B free of 0 B");
    expect(button("Largest files").hasAttribute("disabled")).toBe(true);

    fireEvent.click(document.querySelector(".drive")!);
    expect(t.last("start").args).toEqual(["/"]);
    expect(disabled(document.querySelector(".drive")!)).toBe(true);
    expect(disabled(button(/Choose a folder \+/))).toBe(true);
    const heading = document.querySelector<HTMLButtonElement>(".page-heading .primary-button")!;
    expect([heading.disabled, heading.textContent!.trim()]).toEqual([true, "Opening\u2026"]);
    const stayEnabled = [
      document.querySelector<HTMLElement>(".welcome .primary-button")!,
      button(/Or explore a sample/),
      button("Space explorer 01"),
      button("Review bin"),
      button("Preferences"),
      button(/About Quorvane/),
      button("Use light theme"),
      button("Help"),
    ];
    expect(stayEnabled.map(disabled)).toEqual(stayEnabled.map(() => false));

    t.last("start").reject("Permission denied (os error 13)");
    await flush();
    expect(heading.textContent!.trim()).toBe("Scan a folder");
    expect(disabled(heading)).toBe(false);
  });

  it("opens the scan dialog from each of its three openers, clearing a shown error", async () => {
    const t = fakeApi();
    render(<ExplorerApp api={t.api} native />);
    t.last("drives").reject("No drives");
    await flush();
    expect(screen.getByText("No drives")).toBeTruthy();
    for (const opener of [".page-heading .primary-button", ".welcome .primary-button", ".add-folder"]) {
      fireEvent.click(document.querySelector(opener)!);
      expect(screen.getByRole("dialog").querySelector("h2")!.textContent).toBe("Where shall we explore?");
      expect(screen.queryByText("No drives")).toBeNull();
      fireEvent.click(button("Close dialog"));
      expect(screen.queryByRole("dialog")).toBeNull();
    }
  });
});

describe("stop or rescan", () => {
  it("a failed stop shows the back end's text; a finished scan rescans its root", async () => {
    const t = fakeApi();
    render(<ExplorerApp api={t.api} native />);
    t.last("drives").resolve([{ path: "/srv", total: 10, free: 5 }]);
    await flush();
    fireEvent.click(document.querySelector(".drive")!);
    t.last("start").resolve(4);
    await flush();
    const root = { id: 0, parent: null, name: "srv", path: "/srv", directory: true, logical: 1, allocated: 1, files: 1, note: null, modified: 0 };
    const status = { scanId: 4, phase: "scanning", visited: 1, skipped: 0, elapsedMs: 0, root, drive: null };
    t.last("status").resolve(status);
    await flush();

    fireEvent.click(button("Stop scan"));
    expect(t.last("cancel").args).toEqual([4]);
    t.last("cancel").reject("Scan state unavailable");
    await flush();
    expect(screen.getByRole("alert").textContent).toBe("Scan state unavailable");
    expect(button("Stop scan")).toBeTruthy();

    // The status fetched after a rescan or a poll reads the end; Rescan starts the same root.
    fireEvent.click(document.querySelector(".drive")!);
    t.last("start").resolve(5);
    await flush();
    t.last("status").resolve({ ...status, scanId: 5, phase: "cancelled" });
    await flush();
    expect(document.querySelector(".status-value")!.textContent!.trim()).toBe("Partial scan");
    fireEvent.click(button("Rescan"));
    expect(t.last("start").args).toEqual(["/srv"]);
  });
});

describe("frame on the sample", () => {
  it("routes the navigation, bottom group and top bar to their targets", () => {
    const t = fakeApi();
    render(<ExplorerApp api={t.api} native={false} />);
    fireEvent.click(button("Largest files"));
    expect(document.querySelector(".nav-item.active")!.textContent).toContain("Largest files");
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Find the big things.");
    fireEvent.click(button("Space explorer 01"));
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Space, understood.");

    const modal = () => screen.getByRole("dialog").querySelector("h2")!.textContent;
    const targets: [string | RegExp, string][] = [
      ["Review bin", "A little room to breathe."],
      ["Preferences", "Make it your space."],
      [/About Quorvane/, "Meet Quorvane."],
      ["Help", "Meet Quorvane."],
    ];
    for (const [name, title] of targets) {
      fireEvent.click(within(document.querySelector(".app-shell")!).getAllByRole("button", { name })[0]);
      expect(modal()).toBe(title);
      fireEvent.click(button("Close dialog"));
    }

    fireEvent.click(button("Use light theme"));
    expect(document.documentElement.dataset.theme).toBe("light");
    expect(button("Use dark theme").getAttribute("title")).toBe("Use dark theme");

    fireEvent.click(document.querySelector(".page-heading .primary-button")!);
    expect(document.querySelector(".toast")!.textContent).toBe(
      "Folder scanning is available in the desktop app. This preview uses sample data.",
    );
    expect(t.calls).toEqual([]);
  });

  it("counts the review bin in the sidebar and the footer", async () => {
    render(<ExplorerApp api={fakeApi().api} native={false} />);
    expect(document.querySelector(".pill")).toBeNull();
    expect(document.querySelector(".footer button")!.textContent).toBe("Nothing selected for removal");
    // Notes.txt of Projects\Quorvane: add it to the review through its own row.
    fireEvent.click(document.querySelector('.segment[data-item-id="2"]')!);
    fireEvent.click(button("Add Notes.txt to review"));
    expect(document.querySelector(".pill")!.textContent).toBe("1");
    expect(document.querySelector(".footer button")!.textContent).toBe("1 selected \u00b7 1.2 GiB");
  });

  it("a click on the current crumb clears the search and returns to the first page", () => {
    render(<ExplorerApp api={fakeApi().api} native={false} />);
    fireEvent.click(document.querySelector('.segment[data-item-id="1"]')!);
    const search = screen.getByRole("textbox", { name: "Search files" }) as HTMLInputElement;
    fireEvent.change(search, { target: { value: "zip" } });
    expect(search.value).toBe("zip");
    const crumbs = [...document.querySelectorAll(".crumb button")];
    expect(crumbs.map((c) => [c.textContent, c.getAttribute("aria-current")])).toEqual([
      ["Studio", null],
      ["Projects", "location"],
    ]);
    fireEvent.click(crumbs[1]);
    expect((screen.getByRole("textbox", { name: "Search files" }) as HTMLInputElement).value).toBe("");
    expect(document.querySelectorAll(".crumb")).toHaveLength(2);
  });
});

