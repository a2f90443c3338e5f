import { describe, expect, it } from "vitest";
import { DEV_PORT, devPolicy, devPort } from "./server.ts";

describe("devPort", () => {
  it.each([
    [undefined, DEV_PORT],
    ["", DEV_PORT],
    ["1420", 1420],
    ["1", 1],
    ["65535", 65535],
  ])("takes %j as %d", (value, port) => expect(devPort(value)).toBe(port));

  it.each(["0", "65536", "01420", "-1", "1420 ", "14e2", "0x10", "1420/evil"])("refuses %j", (value) =>
    expect(() => devPort(value)).toThrow(/TAVIK_DEV_PORT/),
  );
});

describe("devPolicy", () => {
  const policy = devPolicy(1420, "abc+/=");
  const directives = new Map(
    policy.split("; ").map((d) => {
      const [name, ...sources] = d.split(" ");
      return [name, sources] as const;
    }),
  );

  it("names no source but the dev server, its WebSocket, data: fonts and images, inline styles and the nonce", () => {
    const origin = "http://127.0.0.1:1420";
    expect(Object.fromEntries(directives)).toEqual({
      "default-src": [origin],
      "script-src": [origin, "'nonce-abc+/='"],
      "style-src": [origin, "'unsafe-inline'"],
      "font-src": [origin, "data:"],
      "img-src": [origin, "data:"],
      "connect-src": ["ipc://localhost", "ipc://command", origin, "ws://127.0.0.1:1420"],
    });
  });
});
