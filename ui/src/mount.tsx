import type { Root } from "react-dom/client";
import { Application } from "./app";
import { CircleBubble } from "./circle";
import type { Identity } from "./identity";
import { renderView } from "./render";
import { chooseWindow } from "./role";
import * as shell from "./shell";

/** Mounts the view the window's label (or, outside the shell, the address) asks for. */
export function mountWindow(identity: Identity): Root {
  const { name, role, version } = identity;
  const choice = chooseWindow(shell.inShell, shell.windowLabel, window.location.search);
  return renderView(
    choice.role,
    choice.role === "circle" ? (
      <CircleBubble name={name} role={role} preview={choice.preview} />
    ) : (
      <Application name={name} role={role} version={version} />
    ),
  );
}
