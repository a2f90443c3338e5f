// The one module that talks to the desktop shell (window.__OV_SHELL__).
// Everything else imports from here, so tests can install a fake bridge
// before this module loads, or mock it outright.

/** The page API the shell defines before any page script runs. */
export interface ShellBridge {
  readonly label: string;
  invoke(op: string, args?: object): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => Promise<void>>;
  emit(event: string, payload?: unknown): Promise<void>;
}

declare global {
  interface Window {
    __OV_SHELL__?: ShellBridge;
  }
}

/** Ends a subscription; never throws. */
export type Unlisten = () => void;

const bridge: ShellBridge | undefined = typeof window === "undefined" ? undefined : window.__OV_SHELL__;

/** True when the page runs inside the desktop shell, false in an ordinary browser. */
export const inShell: boolean = bridge !== undefined;

/** Label of the hosting window ("main", "circle"), or undefined outside the shell. */
export const windowLabel: string | undefined = bridge?.label;

// Window operations are fire-and-forget: a refused or failed call has no
// visible effect, and must not surface as an unhandled rejection either.
function fire(call: () => Promise<unknown>): void {
  try {
    call().catch(() => {});
  } catch {
    // a bridge that throws synchronously is treated like a refusal
  }
}

function invoke(op: string): void {
  if (bridge) fire(() => bridge.invoke(op));
}

export function minimize(): void {
  invoke("minimize");
}

export function toggleMaximize(): void {
  invoke("toggle_maximize");
}

export function close(): void {
  invoke("close");
}

export function startDragging(): void {
  invoke("start_dragging");
}

/**
 * Registers `handler` for `event`. Resolves once the host has the listener
 * registered; rejects when there is no shell or the registration is refused.
 */
export async function listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten> {
  if (!bridge) throw new Error("not running inside the shell");
  const unregister = await bridge.listen(event, handler);
  return () => fire(unregister);
}

/** Emits `event` without payload to the host and every listening page. */
export function emit(event: string): void {
  if (bridge) fire(() => bridge.emit(event));
}
