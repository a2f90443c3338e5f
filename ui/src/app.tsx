// The main window's view: title bar, a desk of three framed panels, status bar.
import { useId, useLayoutEffect, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { Desk } from "./desk";
import { roleStyle, type Identity } from "./identity";
import {
  SECTIONS,
  WINDOW_CONTROLS,
  deskLayout,
  initialSection,
  statusItems,
  versionLine,
  type PanelContents,
  type StatusItem,
  type WindowControls,
} from "./sections";
import { ThemeSwitch, useTheme } from "./theme";

export interface AppChromeProps {
  name: string;
  role: number;
  controls?: WindowControls;
  status: readonly StatusItem[];
  children?: ReactNode;
}

export function AppChrome({ name, role, controls, status, children }: AppChromeProps) {
  return (
    <div className="ov-app" style={roleStyle(role)}>
      <header className="ov-bar" data-ov-drag-region="">
        <span className="ov-appid">
          <i className="ov-role" />
          {name}
        </span>
        <span className="ov-space" data-ov-drag-region="" />
        {controls && (
          <span className="ov-wc">
            <button type="button" aria-label="Minimize" onClick={() => controls.minimize()}>
              —
            </button>
            <button type="button" aria-label="Maximize" onClick={() => controls.toggleMaximize()}>
              □
            </button>
            <button type="button" aria-label="Close" className="ov-close" onClick={() => controls.close()}>
              ×
            </button>
          </span>
        )}
      </header>
      {children}
      <footer className="ov-status">
        <span className="ov-space" />
        {status.map(([label, value]) => (
          <span key={label}>
            {label} <b>{value}</b>
          </span>
        ))}
      </footer>
    </div>
  );
}

export interface NavItem {
  id: string;
  label: string;
  meta?: string;
}

export interface NavGroup {
  title: string;
  items: readonly NavItem[];
}

export interface NavTreeProps {
  groups: readonly NavGroup[];
  current?: string;
  onOpen: (id: string) => void;
  /** Escape in the tree: leave the current item. */
  onLeave?: () => void;
}

// Keys that move the focus within the tree, as in a vertical list: no wrapping.
const TREE_MOVES: Record<string, (at: number, last: number) => number> = {
  ArrowDown: (at, last) => Math.min(at + 1, last),
  ArrowUp: (at) => Math.max(at - 1, 0),
  Home: () => 0,
  End: (_, last) => last,
};

export function NavTree({ groups, current, onOpen, onLeave }: NavTreeProps) {
  const onKeyDown = (e: KeyboardEvent<HTMLElement>) => {
    if (e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return;
    if (e.key === "Escape") {
      if (current === undefined || !onLeave) return;
      e.preventDefault();
      onLeave();
      return;
    }
    const move = TREE_MOVES[e.key];
    const items = [...e.currentTarget.querySelectorAll<HTMLButtonElement>("button.ov-ti")];
    const at = items.indexOf(e.target as HTMLButtonElement);
    if (!move || at < 0) return;
    e.preventDefault();
    items[move(at, items.length - 1)].focus();
  };

  // Each group is a list named by its heading, so a screen reader tells the group's name
  // and how many items it holds; the heading stays where it was drawn.
  const headingIds = useId();
  return (
    <nav className="ov-tree" aria-label="Sections" onKeyDown={onKeyDown}>
      {groups.map((group, g) => [
        <span key={`th:${group.title}`} className="ov-th" id={`${headingIds}-${g}`}>
          {group.title}
        </span>,
        <ul key={`tl:${group.title}`} aria-labelledby={`${headingIds}-${g}`}>
          {group.items.map((item) => (
            <li key={item.id}>
              <button
                type="button"
                className={item.id === current ? "ov-ti ov-on" : "ov-ti"}
                aria-current={item.id === current ? "page" : undefined}
                onClick={() => onOpen(item.id)}
              >
                {item.label}
                {item.meta !== undefined && <span>{item.meta}</span>}
              </button>
            </li>
          ))}
        </ul>,
      ])}
    </nav>
  );
}

export function PathBar({ path, onHome }: { path: string; onHome: () => void }) {
  return (
    <div className="ov-path">
      <span>{path}</span>
      <button type="button" aria-label="Home" data-ov-landing="" onClick={onHome}>
        ⌂
      </button>
    </div>
  );
}

/** A change of section: how many there have been, and what held the focus when it was asked for. */
interface Arrival {
  count: number;
  from: Element | null;
}

interface ArrivedProps {
  arrival: Arrival;
  className: string;
  /** The id of the heading inside, which names the region. */
  labelledBy: string;
  children: ReactNode;
}

/**
 * A panel's content as a region named by its heading. Coming in after a change of section it
 * takes the keyboard focus, so that a screen reader reads where the user has arrived; unless the
 * user has put the focus somewhere else meanwhile.
 */
function Arrived({ arrival, className, labelledBy, children }: ArrivedProps) {
  const ref = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    if (arrival.count === 0) return; // the page the view opened with
    const active = document.activeElement;
    if (active && active !== document.body && active !== arrival.from) return;
    ref.current?.focus();
  }, [arrival]);
  return (
    <div ref={ref} className={className} role="region" aria-labelledby={labelledBy} tabIndex={-1}>
      {children}
    </div>
  );
}

export function Application({ name, role, version }: Identity) {
  // The fragment is read once, at mount, and never written.
  const [current, setCurrent] = useState<string | undefined>(() => initialSection(window.location.hash));
  const [theme, toggleTheme] = useTheme();
  const dark = theme === "dark";
  const [arrival, setArrival] = useState<Arrival>({ count: 0, from: null });
  const show = (id: string | undefined) => {
    if (id === current) return;
    setCurrent(id);
    setArrival((a) => ({ count: a.count + 1, from: document.activeElement }));
  };
  const goHome = () => show(undefined);
  const headingId = useId();
  const line = versionLine(version);
  const groups: NavGroup[] = [{ title: name, items: SECTIONS }];

  const contents: PanelContents = {
    home: () => (
      <Arrived arrival={arrival} className="ov-pad ov-home" labelledBy={`${headingId}-home`}>
        <span className="ov-crumb">{`⌂ ${name} · home`}</span>
        <h1 className="ov-name ov-name-big" id={`${headingId}-home`}>
          {name}
        </h1>
        <span className="ov-meta">{line}</span>
        <div className="ov-bottom">
          <ThemeSwitch onToggle={toggleTheme} pressed={dark} />
        </div>
      </Arrived>
    ),
    small: () => (
      <div className="ov-pad">
        <button type="button" className="ov-crumb" data-ov-landing="" onClick={goHome}>
          ← Home
        </button>
        <h1 className="ov-name">{name}</h1>
        <ThemeSwitch onToggle={toggleTheme} pressed={dark} />
      </div>
    ),
    tree: () => <NavTree groups={groups} current={current} onOpen={show} onLeave={goHome} />,
    page: (section) => (
      <>
        <PathBar path={`${name}/${section.id}`} onHome={goHome} />
        {/* a page of its own for each section: the region's name is read afresh */}
        <Arrived key={section.id} arrival={arrival} className="page" labelledBy={`${headingId}-page`}>
          <h1 id={`${headingId}-page`}>{section.label}</h1>
          <div className="meta ov-meta">{`${line} · empty`}</div>
        </Arrived>
      </>
    ),
  };

  const section = SECTIONS.find((s) => s.id === current);
  return (
    <AppChrome name={name} role={role} controls={WINDOW_CONTROLS} status={statusItems(name, version)}>
      <Desk role="main" layout={(w, h, gap) => deskLayout(w, h, gap, section, contents)} />
    </AppChrome>
  );
}
