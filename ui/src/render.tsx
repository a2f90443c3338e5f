import { StrictMode, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { WINDOW_MARK } from "./contract";
import type { WindowRole } from "./role";

/** Marks the document for its role and renders `view` on #root. */
export function renderView(role: WindowRole, view: ReactNode): Root {
  if (role === "circle") document.documentElement.setAttribute(WINDOW_MARK.attribute, WINDOW_MARK.circle);
  const mountPoint = document.getElementById("root");
  if (!mountPoint) throw new Error('the page has no element with id "root"');
  const root = createRoot(mountPoint);
  root.render(<StrictMode>{view}</StrictMode>);
  return root;
}
