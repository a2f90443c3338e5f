import { describe, expect, it } from "vitest";
import { chooseWindow } from "./role";

describe("in a browser the query decides", () => {
  it.each([
    ["", { role: "application" }],
    ["?other=1", { role: "application" }],
    ["?circle", { role: "circle", preview: { called: false, open: false } }],
    ["?circle=", { role: "circle", preview: { called: false, open: false } }],
    ["?circle=open,called", { role: "circle", preview: { called: true, open: true } }],
    ["?circle=called,open,called", { role: "circle", preview: { called: true, open: true } }],
    ["?circle=called", { role: "circle", preview: { called: true, open: false } }],
    ["?circle=Open", { role: "circle", preview: { called: false, open: false } }],
    ["?circle=called,%20open", { role: "circle", preview: { called: true, open: false } }],
    ["?circle=open%2Ccalled", { role: "circle", preview: { called: true, open: true } }],
    ["?circle=opened,xopen", { role: "circle", preview: { called: false, open: false } }],
  ])("%j", (search, expected) => {
    expect(chooseWindow(false, undefined, search)).toEqual(expected);
  });
});

describe("inside the shell the label decides and the query is ignored", () => {
  it.each([
    ["circle", "", "circle"],
    ["circle", "?circle=called,open", "circle"],
    ["main", "", "application"],
    ["main", "?circle=called,open", "application"],
    ["Circle", "?circle", "application"],
    ["settings", "", "application"],
  ])("label %j, query %j → %s", (label, search, role) => {
    const choice = chooseWindow(true, label, search);
    expect(choice).toEqual({ role });
    expect(choice.preview).toBeUndefined();
  });
});
