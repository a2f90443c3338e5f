// jsdom has no ResizeObserver and no layout: this stand-in lets a test set an
// element's client size and decide when the observers hear about it.
import { vi } from "vitest";

type Callback = (entries: ResizeObserverEntry[], observer: ResizeObserver) => void;

const live = new Set<FakeResizeObserver>();

class FakeResizeObserver {
  readonly targets = new Set<Element>();
  constructor(private readonly callback: Callback) {
    live.add(this);
  }
  observe(target: Element) {
    this.targets.add(target);
  }
  unobserve(target: Element) {
    this.targets.delete(target);
  }
  disconnect() {
    this.targets.clear();
    live.delete(this);
  }
  report(target: Element) {
    if (!this.targets.has(target)) return;
    const entry = { target } as ResizeObserverEntry;
    this.callback([entry], this as unknown as ResizeObserver);
  }
}

export function installResizeObserver() {
  live.clear();
  vi.stubGlobal("ResizeObserver", FakeResizeObserver);
}

/** Gives `el` a client size and reports it to every observer watching it. */
export function resize(el: Element, width: number, height: number): void {
  Object.defineProperty(el, "clientWidth", { configurable: true, value: width });
  Object.defineProperty(el, "clientHeight", { configurable: true, value: height });
  for (const observer of [...live]) observer.report(el);
}

/** How many observers are watching anything. */
export function observing(): number {
  return [...live].filter((o) => o.targets.size > 0).length;
}
