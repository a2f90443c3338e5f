import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installShell, removeShell, type FakeShell } from "./testing/fakeShell";

async function loadShell() {
  vi.resetModules();
  return import("./shell");
}

describe("outside the shell", () => {
  beforeEach(removeShell);

  it("reports no shell and no label, and the operations do nothing", async () => {
    const shell = await loadShell();
    expect(shell.inShell).toBe(false);
    expect(shell.windowLabel).toBeUndefined();
    expect(() => {
      shell.minimize();
      shell.toggleMaximize();
      shell.close();
      shell.startDragging();
      shell.emit("circle:click");
    }).not.toThrow();
  });

  it("refuses to register a listener", async () => {
    const shell = await loadShell();
    await expect(shell.listen("circle:state", () => {})).rejects.toThrow(/shell/);
  });
});

describe("inside the shell", () => {
  let fake: FakeShell;
  beforeEach(() => {
    fake = installShell("circle", { autoRegister: true });
  });
  afterEach(removeShell);

  it("takes the presence flag and label from the bridge", async () => {
    const shell = await loadShell();
    expect(shell.inShell).toBe(true);
    expect(shell.windowLabel).toBe("circle");
  });

  it.each([
    ["minimize", "minimize"],
    ["toggleMaximize", "toggle_maximize"],
    ["close", "close"],
    ["startDragging", "start_dragging"],
  ] as const)("%s invokes %s", async (fn, op) => {
    const shell = await loadShell();
    shell[fn]();
    expect(fake.log).toEqual([`invoke:${op}`]);
  });

  it("swallows refused operations and emits", async () => {
    const shell = await loadShell();
    fake.failing = true;
    const unhandled = vi.fn();
    process.on("unhandledRejection", unhandled);
    try {
      shell.minimize();
      shell.close();
      shell.emit("circle:click");
      await new Promise((r) => setTimeout(r, 0));
      expect(unhandled).not.toHaveBeenCalled();
      expect(fake.log).toEqual(["invoke:minimize", "invoke:close", "emit:circle:click"]);
    } finally {
      process.off("unhandledRejection", unhandled);
    }
  });

  it("survives a bridge that throws synchronously", async () => {
    const shell = await loadShell();
    fake.invoke = () => {
      throw new Error("bridge gone");
    };
    expect(() => shell.startDragging()).not.toThrow();
  });

  it("listen resolves to an unregister function that swallows failure", async () => {
    const shell = await loadShell();
    const seen: unknown[] = [];
    const off = await shell.listen("circle:state", (p) => seen.push(p));
    fake.deliver("circle:state", { called: true, open: false });
    expect(seen).toEqual([{ called: true, open: false }]);
    fake.failing = true;
    expect(() => off()).not.toThrow();
    await new Promise((r) => setTimeout(r, 0));
    expect(fake.listeners("circle:state")).toBe(0);
    expect(fake.log).toEqual(["listen:circle:state", "registered:circle:state", "unlisten:circle:state"]);
  });
});
