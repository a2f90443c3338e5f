import type { CircleState } from "./identity";

export type WindowRole = "application" | "circle";

export interface WindowChoice {
  role: WindowRole;
  /** Only outside the shell, and only when the address asks for the circle. */
  preview?: CircleState;
}

/**
 * Picks the view for this page load. Inside the shell the window label alone
 * decides and the address is never read; outside, the query parameter
 * "circle" asks for a bubble preview whose comma-separated tokens set the flags.
 */
export function chooseWindow(inShell: boolean, label: string | undefined, search: string): WindowChoice {
  if (inShell) return { role: label === "circle" ? "circle" : "application" };
  const value = new URLSearchParams(search).get("circle");
  if (value === null) return { role: "application" };
  const tokens = value.split(",");
  return { role: "circle", preview: { called: tokens.includes("called"), open: tokens.includes("open") } };
}
