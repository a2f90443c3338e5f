// The bubble as a browser preview in Chromium, with real pointer and keyboard input.
import { describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { useBuiltPage } from "./harness";

const built = useBuiltPage();

async function bubble(page: Page) {
  return page.$eval("button.ov-circle", (b) => [b.className, b.getAttribute("aria-pressed")]);
}

async function centre(page: Page) {
  const box = (await page.locator("button.ov-circle").boundingBox())!;
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

describe("bubble preview", () => {
  test("marks the document and starts from the query's flags", async () => {
    const page = await built.open("/?circle=called");
    try {
      await page.waitForSelector("button.ov-circle");
      expect(await page.evaluate(() => document.documentElement.dataset.ovWindow)).toBe("circle");
      expect(await bubble(page)).toEqual(["ov-circle ov-called", "false"]);
      expect(await page.locator("button.ov-circle").textContent()).toBe("T");
    } finally {
      await page.context().close();
    }
  });

  test("a click flips open, a drag does not, and the keyboard does nothing", async () => {
    const page = await built.open("/?circle=called,open");
    try {
      await page.waitForSelector("button.ov-circle");
      const { x, y } = await centre(page);

      await page.mouse.click(x, y);
      expect(await bubble(page)).toEqual(["ov-circle ov-called", "false"]);

      await page.mouse.move(x - 10, y);
      await page.mouse.down();
      await page.mouse.move(x - 2, y, { steps: 4 });
      await page.mouse.up();
      expect(await bubble(page)).toEqual(["ov-circle ov-called", "false"]);

      await page.mouse.move(x + 1, y + 1);
      await page.mouse.down();
      await page.mouse.move(x + 2, y + 2);
      await page.mouse.up();
      expect(await bubble(page)).toEqual(["ov-circle ov-called ov-open", "true"]);

      await page.locator("button.ov-circle").focus();
      await page.keyboard.press("Enter");
      await page.keyboard.press("Space");
      expect(await bubble(page)).toEqual(["ov-circle ov-called ov-open", "true"]);

      // a secondary press and release is no click
      await page.mouse.click(x, y, { button: "right" });
      expect(await bubble(page)).toEqual(["ov-circle ov-called ov-open", "true"]);
    } finally {
      await page.context().close();
    }
  });
});
