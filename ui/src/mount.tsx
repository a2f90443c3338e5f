import { StrictMode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { Application } from "./app";
import { CircleBubble } from "./circle";
import type { Identity } from "./identity";
import { chooseWindow } from "./role";
import * as shell from "./shell";

export const IDENTITY: Identity = { name: "Tavik", role: 2, version: "0.1.0" };

/** Marks the document for its role and mounts the chosen view on #root. */
export function mountWindow(identity: Identity): Root {
  const { name, role, version } = identity;
  const choice = chooseWindow(shell.inShell, shell.windowLabel, window.location.search);
  if (choice.role === "circle") document.documentElement.dataset.ovWindow = "circle";
  const mountPoint = document.getElementById("root");
  if (!mountPoint) throw new Error('the page has no element with id "root"');
  const root = createRoot(mountPoint);
  root.render(
    <StrictMode>
      {choice.role === "circle" ? (
        <CircleBubble name={name} role={role} preview={choice.preview} />
      ) : (
        <Application name={name} role={role} version={version} />
      )}
    </StrictMode>,
  );
  return root;
}
