// The circle window's view: one round button showing the product's initial.
// A press that travels 4 px moves the window; a press and release without
// that is a click reported to the host (or, in a browser preview, flips open).
import { useEffect, useRef, useState, type PointerEvent } from "react";
import { roleStyle, type CircleState } from "./identity";

export type { CircleState };
import { CIRCLE_EVENTS } from "./contract";
import * as shell from "./shell";
import { followStoredTheme } from "./theme";

export const DRAG_THRESHOLD = 4;

const DEFAULT_STATE: CircleState = { called: false, open: true };

function asCircleState(payload: unknown): CircleState | null {
  if (typeof payload !== "object" || payload === null) return null;
  const { called, open } = payload as Record<string, unknown>;
  if (typeof called !== "boolean" || typeof open !== "boolean") return null;
  return { called, open };
}

export interface CircleBubbleProps {
  name: string;
  role: number;
  preview?: CircleState;
}

export function CircleBubble({ name, role, preview }: CircleBubbleProps) {
  const [state, setState] = useState<CircleState>(() => preview ?? DEFAULT_STATE);
  const pressOrigin = useRef<{ x: number; y: number } | null>(null);

  useEffect(() => followStoredTheme(), []);

  useEffect(() => {
    if (!shell.inShell) return;
    let mounted = true;
    let unlisten: shell.Unlisten | undefined;
    shell
      .listen(CIRCLE_EVENTS.state, (payload) => {
        const next = asCircleState(payload);
        if (mounted && next) setState(next);
      })
      .then(
        (off) => {
          // Unmounted while the registration was in flight: undo it now.
          if (!mounted) {
            off();
            return;
          }
          unlisten = off;
          // Only now can the host's answer find the listener in place.
          shell.emit(CIRCLE_EVENTS.ready);
        },
        () => {
          // Registration refused: stay with the current state, never announce.
        },
      );
    return () => {
      mounted = false;
      unlisten?.();
    };
  }, []);

  // Pointer events only: a native button also fires click on Enter and
  // Space, and keyboard activation must do nothing here.
  const onPointerDown = (e: PointerEvent<HTMLButtonElement>) => {
    if (e.button !== 0) return;
    pressOrigin.current = { x: e.screenX, y: e.screenY };
    // A quick drag's first motion may already be off the circle: without
    // the capture it goes to whatever is there and the drag never starts.
    try {
      e.currentTarget.setPointerCapture?.(e.pointerId);
    } catch {
      // Not an active pointer (a synthetic press): nothing to keep.
    }
  };
  const onPointerMove = (e: PointerEvent<HTMLButtonElement>) => {
    const origin = pressOrigin.current;
    if (!origin) return;
    if (Math.hypot(e.screenX - origin.x, e.screenY - origin.y) < DRAG_THRESHOLD) return;
    pressOrigin.current = null;
    if (shell.inShell) shell.startDragging();
  };
  const onPointerUp = () => {
    if (!pressOrigin.current) return;
    pressOrigin.current = null;
    if (shell.inShell) shell.emit(CIRCLE_EVENTS.click);
    else setState((s) => ({ called: s.called, open: !s.open }));
  };
  const onPointerCancel = () => {
    pressOrigin.current = null;
  };

  let className = "ov-circle";
  if (state.called) className += " ov-called";
  if (state.open) className += " ov-open";
  return (
    <button
      type="button"
      className={className}
      style={roleStyle(role)}
      aria-label={name}
      aria-pressed={state.open}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerUp}
      onPointerCancel={onPointerCancel}
    >
      <b>{name.charAt(0)}</b>
      <i className="ov-role" />
    </button>
  );
}
