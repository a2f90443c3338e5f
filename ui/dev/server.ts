// The dev server as the development executable meets it (scripts/dev): on the
// loopback interface only, its pages under the shipped policy adapted to this
// server and its hot-reload WebSocket. Inline scripts (the theme script in
// index.html, the hot-reload preamble) carry a nonce fresh at each start.
// Under scripts/dev the executable states the policy and scripts/dev draws the
// nonce (TAVIK_DEV_POLICY, TAVIK_DEV_NONCE), and the executable refuses a page
// served under any other policy; alone (a browser preview) the server makes both.
import { randomBytes } from "node:crypto";
import { realpathSync } from "node:fs";
import path from "node:path";
import type { Plugin } from "vite";

export const DEV_HOST = "127.0.0.1";
export const DEV_PORT = 1420;

// TAVIK_DEV_PORT as scripts/dev passes it to the server and the executable alike.
export function devPort(value: string | undefined): number {
  if (value === undefined || value === "") return DEV_PORT;
  if (!/^[1-9][0-9]{0,4}$/.test(value) || Number(value) > 65535) {
    throw new Error(`TAVIK_DEV_PORT is not a port number (1 to 65535): "${value}"`);
  }
  return Number(value);
}

// The same shape as the executable's (host/dev_origin.cpp).
export function devPolicy(port: number, nonce: string): string {
  const origin = `http://${DEV_HOST}:${port}`;
  return [
    `default-src ${origin}`,
    `style-src ${origin} 'unsafe-inline'`,
    `font-src ${origin} data:`,
    `img-src ${origin} data:`,
    `connect-src ipc://localhost ipc://command ${origin} ws://${DEV_HOST}:${port}`,
    `script-src ${origin} 'nonce-${nonce}'`,
  ].join("; ");
}

export function devServer(): Plugin {
  return {
    name: "tavik-dev-server",
    // Only the dev server: neither the build nor the test runs.
    apply: (_config, env) => env.command === "serve" && env.mode !== "test" && !env.isPreview,
    config(config) {
      const port = devPort(process.env.TAVIK_DEV_PORT);
      const given = process.env.TAVIK_DEV_POLICY;
      const nonce = given ? (process.env.TAVIK_DEV_NONCE ?? "") : randomBytes(18).toString("base64");
      if (given && (nonce === "" || !given.includes(`'nonce-${nonce}'`))) {
        throw new Error("TAVIK_DEV_POLICY does not carry the nonce of TAVIK_DEV_NONCE");
      }
      const root = path.resolve(config.root ?? process.cwd());
      return {
        html: { cspNonce: nonce },
        server: {
          host: DEV_HOST,
          port,
          strictPort: true,
          headers: { "Content-Security-Policy": given ?? devPolicy(port, nonce) },
          // The fonts come from node_modules, which may be a link to a tree elsewhere; the
          // pages import the names they share with the host from contract/.
          fs: { allow: [root, realpathSync(path.join(root, "node_modules")), path.resolve(root, "../contract")] },
        },
      };
    },
  };
}
