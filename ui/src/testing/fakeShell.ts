// A scriptable stand-in for window.__OV_SHELL__, for tests. Install it, then
// load the modules under test afresh (vi.resetModules + dynamic import), since
// the shell module reads the bridge once, when it loads.
import type { ShellBridge } from "../shell";

type Handler = (payload: unknown) => void;

interface Pending {
  event: string;
  handler: Handler;
  settle(ok: boolean): void;
}

export interface FakeShell extends ShellBridge {
  /** Everything the page did, in order: "invoke:minimize", "listen:x", "registered:x", "emit:x", "unlisten:x". */
  readonly log: string[];
  /** Registrations still waiting for the host. */
  readonly pending: Pending[];
  /** Operations reject (a refusing grant table). */
  failing: boolean;
  /** Completes the oldest pending registration (or refuses it). */
  completeListen(ok?: boolean): Promise<void>;
  /** Delivers an event to the registered listeners. */
  deliver(event: string, payload: unknown): void;
  /** Registered listeners per event. */
  listeners(event: string): number;
}

export function installShell(label: string, options: { autoRegister?: boolean } = {}): FakeShell {
  const log: string[] = [];
  const pending: Pending[] = [];
  const registered = new Map<string, Set<Handler>>();
  const fail = () => Promise.reject(new Error("refused by the grant table"));

  const fake: FakeShell = {
    label,
    log,
    pending,
    failing: false,
    invoke(op) {
      log.push(`invoke:${op}`);
      return fake.failing ? fail() : Promise.resolve(null);
    },
    listen(event, handler) {
      log.push(`listen:${event}`);
      return new Promise((resolve, reject) => {
        const settle = (ok: boolean) => {
          if (!ok) {
            reject(new Error("refused by the grant table"));
            return;
          }
          log.push(`registered:${event}`);
          const set = registered.get(event) ?? new Set<Handler>();
          set.add(handler);
          registered.set(event, set);
          resolve(async () => {
            log.push(`unlisten:${event}`);
            set.delete(handler);
            if (fake.failing) throw new Error("refused by the grant table");
          });
        };
        if (options.autoRegister) settle(!fake.failing);
        else pending.push({ event, handler, settle });
      });
    },
    emit(event) {
      log.push(`emit:${event}`);
      return fake.failing ? fail() : Promise.resolve();
    },
    async completeListen(ok = true) {
      const next = pending.shift();
      if (!next) throw new Error("no registration is pending");
      next.settle(ok);
      // let the page's continuation run
      await Promise.resolve();
      await Promise.resolve();
    },
    deliver(event, payload) {
      for (const handler of registered.get(event) ?? []) handler(payload);
    },
    listeners(event) {
      return registered.get(event)?.size ?? 0;
    },
  };
  window.__OV_SHELL__ = fake;
  return fake;
}

export function removeShell(): void {
  delete window.__OV_SHELL__;
}
