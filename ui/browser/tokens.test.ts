// Every design token, in both themes, as Chromium reads the built stylesheet: the value the
// stylesheet sets, the colour it resolves to on an element, and what a rule using it computes.
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import type { Browser, Page } from "playwright-core";
import { launch, openPage, serve, type Served } from "./harness";
import { COLOURS, COMMON, RESOLVED, ROLES, probeTokens, sameColour } from "./tokens.mjs";

let browser: Browser;
let app: Served;
let page: Page;

beforeAll(async () => {
  [app, browser] = await Promise.all([serve(), launch()]);
  page = await openPage(browser, app.url + "/");
  await page.waitForSelector(".ov-app");
});

afterAll(async () => {
  await browser?.close();
  await app?.close();
});

const THEMES: [string, string | null, 0 | 1][] = [
  ["no data-theme", null, 0],
  ['data-theme "paper"', "paper", 0],
  ['data-theme "Dark" (case differs)', "Dark", 0],
  ['data-theme "dark"', "dark", 1],
];

describe.each(THEMES)("%s", (_name, theme, column) => {
  const colours = Object.fromEntries(Object.entries(COLOURS).map(([name, values]) => [name, values[column]]));
  const expected = { ...colours, ...ROLES, ...COMMON };
  let reading: Awaited<ReturnType<typeof probeTokens>>;
  beforeAll(async () => {
    reading = await page.evaluate(probeTokens, {
      theme,
      names: Object.keys(expected),
      colours: Object.keys({ ...colours, ...ROLES }),
      resolved: RESOLVED,
    });
  });

  test.each(Object.keys(expected))("%s as set", (name) => {
    expect(reading.declared[name]).toBe(expected[name]);
  });

  test.each(Object.entries({ ...colours, ...ROLES }))("%s resolves to %s", (name, value) => {
    expect(sameColour(reading.colour[name], value), `${name} computed as ${reading.colour[name]}`).toBe(true);
  });

  test.each(RESOLVED)("%s used as %s computes %j", (name, _property, value) => {
    expect(reading.computed[name]).toEqual(value);
  });
});
