// Serves the built page on loopback and drives Debian's Chromium over it.
import { createServer, type Server } from "node:http";
import { readFile } from "node:fs/promises";
import { existsSync } from "node:fs";
import { extname, join, normalize, resolve } from "node:path";
import { chromium, type Browser, type BrowserContextOptions, type Page } from "playwright-core";
import { afterAll, beforeAll } from "vitest";

const TYPES: Record<string, string> = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".woff2": "font/woff2",
  ".png": "image/png",
};

export interface Served {
  url: string;
  requests: string[];
  close(): Promise<void>;
}

/** The built page: ui/dist, or another build named by TAVIK_UI_DIST (a stylesheet with faults put in, say). */
export const DIST = process.env.TAVIK_UI_DIST ? resolve(process.env.TAVIK_UI_DIST) : resolve(import.meta.dirname, "../dist");

/** Serves `root` (the built page by default); every request path is recorded. */
export async function serve(root = DIST): Promise<Served> {
  if (!existsSync(join(root, "index.html"))) {
    throw new Error(`no built page in ${root}: run "npm run build" first`);
  }
  const requests: string[] = [];
  const server: Server = createServer(async (req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? "/", "http://x").pathname);
    requests.push(path);
    const file = normalize(join(root, path === "/" ? "index.html" : path));
    if (!file.startsWith(root)) {
      res.writeHead(403).end();
      return;
    }
    try {
      const body = await readFile(file);
      res.writeHead(200, { "content-type": TYPES[extname(file)] ?? "application/octet-stream" });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise<void>((ok) => server.listen(0, "127.0.0.1", ok));
  const address = server.address();
  if (address === null || typeof address === "string") throw new Error("server has no port");
  return {
    url: `http://127.0.0.1:${address.port}`,
    requests,
    close: () => new Promise<void>((ok) => server.close(() => ok())),
  };
}

/** A stand-in shell bridge for `init`: the page then draws what it draws in the main window. */
export const IN_SHELL = `window.__OV_SHELL__ = {
  label: "main",
  invoke: () => Promise.resolve(null),
  listen: () => Promise.resolve(() => Promise.resolve()),
  emit: () => Promise.resolve(),
};`;

export const CHROMIUM = process.env.CHROMIUM ?? "/usr/bin/chromium";

export async function launch(): Promise<Browser> {
  if (!existsSync(CHROMIUM)) throw new Error(`Chromium not found at ${CHROMIUM}: run scripts/setup`);
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}

/** `init`: a script that runs in the page before any of its own (a stand-in shell bridge, say). */
export async function openPage(browser: Browser, url: string, options: BrowserContextOptions = {}, init?: string): Promise<Page> {
  const context = await browser.newContext({ viewport: { width: 1100, height: 664 }, ...options });
  const page = await context.newPage();
  if (init) await page.addInitScript(init);
  await page.goto(url);
  return page;
}

/** For one test file: the built page served and Chromium launched around its tests. */
export function useBuiltPage(): { open(path: string, options?: BrowserContextOptions, init?: string): Promise<Page> } {
  let browser: Browser | undefined;
  let served: Served | undefined;
  beforeAll(async () => {
    [served, browser] = await Promise.all([serve(), launch()]);
  });
  afterAll(async () => {
    await browser?.close();
    await served?.close();
  });
  return {
    open(path, options, init) {
      if (!browser || !served) throw new Error("the built page is not up: open pages inside tests");
      return openPage(browser, served.url + path, options, init);
    },
  };
}

/** Waits until the desk is measured, no frame carries a swap or recal mark and nothing animates. */
export async function settle(page: Page, timeout = 10_000): Promise<void> {
  await page.waitForFunction(
    () =>
      document.querySelector(".ov-desk:not(.ov-still)") !== null &&
      document.querySelector(".ov-swap, .ov-recal") === null &&
      document.getAnimations().length === 0,
    undefined,
    { timeout },
  );
}
