// What the main window's view shows, apart from how: its sections, version
// lines, status items, window controls and the desk's two layouts. Kept out of
// app.tsx so that module exports components only and hot-reloads in place.
import type { ReactNode } from "react";
import type { PanelSpec } from "./desk";
import * as shell from "./shell";

export interface Section {
  id: string;
  label: string;
}

export const SECTIONS: readonly Section[] = [
  { id: "cloud", label: "Cloud" },
  { id: "timers", label: "Timers" },
  { id: "inbox", label: "Inbox" },
  { id: "problems", label: "Problems" },
  { id: "settings", label: "Settings" },
];

export const BASE_VERSION = "1.2.0";

/** "1.2.0" → "1.2" */
export function shortVersion(version: string): string {
  return version.split(".").slice(0, 2).join(".");
}

export function versionLine(version: string): string {
  return `${version} · base ${shortVersion(BASE_VERSION)}`;
}

export type StatusItem = readonly [label: string, value: string];

export function statusItems(name: string, version: string): StatusItem[] {
  return [
    [name, version],
    ["Base", shortVersion(BASE_VERSION)],
    ["Theme", "Frames"],
  ];
}

export interface WindowControls {
  minimize(): void;
  toggleMaximize(): void;
  close(): void;
}

// Decided once, when the script loads: a browser preview has no controls.
export const WINDOW_CONTROLS: WindowControls | undefined = shell.inShell
  ? { minimize: shell.minimize, toggleMaximize: shell.toggleMaximize, close: shell.close }
  : undefined;

/** The panel contents a layout places; built fresh on every call. */
export interface PanelContents {
  home(): ReactNode;
  small(): ReactNode;
  tree(): ReactNode;
  page(section: Section): ReactNode;
}

/**
 * The desk's two layouts, panels always named and ordered id, nav, main.
 * Home when `current` is undefined, else the page of that section.
 */
export function deskLayout(
  width: number,
  height: number,
  gap: number,
  current: Section | undefined,
  contents: PanelContents,
): Map<string, PanelSpec> {
  if (!current) {
    const w = Math.round(width * 0.36);
    return new Map<string, PanelSpec>([
      ["id", { rect: [0, 0, w, height], kind: "home", node: contents.home() }],
      ["nav", { rect: [w + gap, 0, width - w - gap, height], kind: "tree", node: contents.tree() }],
      ["main", { rect: null, kind: "none", node: null }],
    ]);
  }
  return new Map<string, PanelSpec>([
    ["id", { rect: [0, 0, 236, 132], kind: "small", node: contents.small() }],
    ["nav", { rect: [0, 132 + gap, 236, height - 132 - gap], kind: "tree", node: contents.tree() }],
    [
      "main",
      { rect: [236 + gap, 0, width - 236 - gap, height], kind: "page", key: current.id, node: contents.page(current) },
    ],
  ]);
}

/** The section named by the address fragment, if it names one exactly. */
export function initialSection(hash: string): string | undefined {
  const id = hash.startsWith("#") ? hash.slice(1) : hash;
  return SECTIONS.some((s) => s.id === id) ? id : undefined;
}
