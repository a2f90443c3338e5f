// What the pages share with the host, named once in contract/constants.json (the C++ build writes
// the same names into its header). The version is the CMake project's; the build defines it.
// Named imports: the bundle keeps these values only, not the whole file.
import { circle_events, theme_key, window_mark } from "../../contract/constants.json";

declare const __TAVIK_VERSION__: string;

/** The events between the circle page and the host. */
export const CIRCLE_EVENTS: { readonly ready: string; readonly click: string; readonly state: string } =
  circle_events;

/** The local-storage key of the theme preference (the pages' inline scripts read it too). */
export const THEME_KEY: string = theme_key;

/** The root element's attribute naming the window the page is in, and its value in the circle. */
export const WINDOW_MARK: { readonly attribute: string; readonly circle: string } = window_mark;

export const VERSION: string = __TAVIK_VERSION__;
