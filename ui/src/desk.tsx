// The desk: a measured rectangle holding framed panels at absolute positions.
// Frames keep their identity across layouts, so a new layout moves the same
// frames (the stylesheet animates that) instead of replacing them.
import { useLayoutEffect, useRef, useState, type AriaRole, type ReactNode } from "react";

export const DESK_GAP = 12;

/** A rectangle [x, y, width, height] in CSS pixels, relative to the desk. */
export type Rect = readonly [number, number, number, number];

export interface PanelSpec {
  /** null hides the panel where it stands. */
  rect: Rect | null;
  /** Sort of content; never contains "|". */
  kind: string;
  /** Tells apart contents of the same kind. */
  key?: string;
  node: ReactNode;
}

export type DeskLayout = (width: number, height: number, gap: number) => Map<string, PanelSpec>;

export const STILL_MS = 80;
export const RECAL_MS = 160;
export const SWAP_MS = 390;

/** Marks where the keyboard focus lands when a swap takes away the content that held it. */
export const LANDING = "[data-ov-landing]";

/**
 * Focus that sat in content a swap took away would fall to the body: move it to the
 * new content's landing mark, else to the first one on a visible frame of the desk.
 */
function landFocus(body: HTMLElement): void {
  const active = document.activeElement;
  if (active && active !== document.body) return; // kept, or the user has moved on
  const target =
    body.querySelector<HTMLElement>(LANDING) ??
    body.closest(".ov-desk")?.querySelector<HTMLElement>(`.ov-win:not(.ov-hidden) > .ov-body ${LANDING}`);
  target?.focus();
}

export function identity(panel: Pick<PanelSpec, "kind" | "key">): string {
  return `${panel.kind}|${panel.key ?? ""}`;
}

function sameRect(a: Rect, b: Rect): boolean {
  return a.every((v, i) => v === b[i]);
}

function kindOf(id: string): string {
  return id.slice(0, id.indexOf("|"));
}

export interface DeskProps {
  layout: DeskLayout;
  /** The desk's landmark role, when its owner gives it one. */
  role?: AriaRole;
}

export function Desk({ layout, role }: DeskProps) {
  const deskRef = useRef<HTMLDivElement>(null);
  const [size, setSize] = useState<readonly [number, number] | null>(null);
  const [still, setStill] = useState(true);

  useLayoutEffect(() => {
    const desk = deskRef.current;
    if (!desk) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const observer = new ResizeObserver(() => {
      setStill(true);
      // a fresh array on every report: each report renders and re-evaluates the frames
      setSize([desk.clientWidth, desk.clientHeight]);
      clearTimeout(timer);
      timer = setTimeout(() => setStill(false), STILL_MS);
    });
    observer.observe(desk);
    return () => {
      observer.disconnect();
      clearTimeout(timer);
    };
  }, []);

  const panels = size ? [...layout(size[0], size[1], DESK_GAP)] : [];
  return (
    <div className="ov-deskwrap" role={role}>
      <div ref={deskRef} className={still ? "ov-desk ov-still" : "ov-desk"}>
        {panels.map(([name, panel]) => (
          <Frame key={name} panel={panel} />
        ))}
      </div>
    </div>
  );
}

type Motion = "" | "ov-swap" | "ov-recal";

interface Shown {
  id: string;
  node: ReactNode;
}

export function Frame({ panel }: { panel: PanelSpec }) {
  const requested = identity(panel);
  const [shown, setShown] = useState<Shown>(() => ({ id: requested, node: panel.node }));
  const [motion, setMotion] = useState<Motion>("");
  const shownId = useRef(shown.id);
  const swapTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const recalTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  // What the last commit displayed: the old content a swap keeps showing.
  const onScreen = useRef<ReactNode>(null);
  const bodyRef = useRef<HTMLDivElement>(null);
  // Set when a swap replaces content that held the keyboard focus.
  const refocus = useRef(false);

  // While the identity matches, the newest content shows at once.
  const content = shown.id === requested ? panel.node : shown.node;

  // The last rectangle the frame was given; a hidden panel stays where it was. Kept as
  // state (set during render when it changes) so that rendering reads no ref.
  const [lastRect, setLastRect] = useState<Rect>(() => panel.rect ?? [0, 0, 0, 0]);
  if (panel.rect && !sameRect(panel.rect, lastRect)) setLastRect(panel.rect);
  const rect = panel.rect ?? lastRect;

  useLayoutEffect(() => {
    const cancelSwap = () => {
      if (swapTimer.current === null) return false;
      clearTimeout(swapTimer.current);
      swapTimer.current = null;
      return true;
    };
    const cancelRecal = () => {
      if (recalTimer.current !== null) clearTimeout(recalTimer.current);
      recalTimer.current = null;
    };

    if (requested === shownId.current) {
      // Same content: it is rendered straight from the panel. A pending swap
      // is abandoned; a running recal keeps its own clock.
      if (cancelSwap()) setMotion("");
      return;
    }
    if (kindOf(shownId.current) === panel.kind) {
      cancelSwap();
      cancelRecal();
      shownId.current = requested;
      setShown({ id: requested, node: panel.node });
      setMotion("ov-recal");
      recalTimer.current = setTimeout(() => {
        recalTimer.current = null;
        setMotion("");
      }, RECAL_MS);
      return;
    }
    // Another kind: the old content fades out and stays until the switch,
    // which each further evaluation postpones.
    if (!cancelSwap()) setShown({ id: shownId.current, node: onScreen.current });
    cancelRecal();
    setMotion("ov-swap");
    const next: Shown = { id: requested, node: panel.node };
    swapTimer.current = setTimeout(() => {
      swapTimer.current = null;
      shownId.current = next.id;
      refocus.current = bodyRef.current?.contains(document.activeElement) ?? false;
      setShown(next);
      setMotion("");
    }, SWAP_MS);
  }, [requested, panel.kind, panel.node]);

  // Declared after the evaluation, so that one still sees the previous commit's content.
  useLayoutEffect(() => {
    onScreen.current = content;
    if (refocus.current && bodyRef.current) {
      refocus.current = false;
      landFocus(bodyRef.current);
    }
  });

  useLayoutEffect(
    () => () => {
      if (swapTimer.current !== null) clearTimeout(swapTimer.current);
      if (recalTimer.current !== null) clearTimeout(recalTimer.current);
      swapTimer.current = recalTimer.current = null;
    },
    [],
  );

  const [x, y, w, h] = rect;
  let className = "ov-win framed";
  if (motion) className += ` ${motion}`;
  if (!panel.rect) className += " ov-hidden";
  return (
    <section className={className} style={{ left: x, top: y, width: Math.max(0, w), height: Math.max(0, h) }}>
      <span className="corners" />
      <div ref={bodyRef} className="ov-body">
        {content}
      </div>
    </section>
  );
}
