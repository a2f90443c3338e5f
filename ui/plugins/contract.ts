// The build's side of contract/constants.json. The pages' inline scripts carry CSP hashes that the
// asset packer computes from the built pages, so their names are filled in here, before the
// hashing: each %TAVIK_NAME% of an HTML page becomes the contract's value (also in the dev server),
// and a name the contract lacks stops the build. The version is the CMake project's, read from the
// top-level CMakeLists.txt and defined for the code as __TAVIK_VERSION__.
import { readFileSync } from "node:fs";
import path from "node:path";
import type { Plugin } from "vite";
import contract from "../../contract/constants.json" with { type: "json" };

export const CMAKE_LISTS = path.resolve(import.meta.dirname, "../../CMakeLists.txt");

/** What a page may name, as %TAVIK_<name>%. */
export const PAGE_NAMES: Readonly<Record<string, string>> = { THEME_KEY: contract.theme_key };

export function fillPage(html: string, names: Readonly<Record<string, string>> = PAGE_NAMES): string {
  return html.replace(/%TAVIK_([A-Z0-9_]*)%/g, (text, name: string) => {
    if (!Object.hasOwn(names, name)) throw new Error(`${text}: the contract names no such value`);
    return names[name];
  });
}

/** The version of `project(tavik VERSION x.y.z ...)`. */
export function projectVersion(cmakeLists: string): string {
  const found = /^\s*project\(\s*tavik\s+VERSION\s+(\d+(?:\.\d+){0,3})[\s)]/m.exec(cmakeLists);
  if (!found) throw new Error("CMakeLists.txt has no project(tavik VERSION ...)");
  return found[1];
}

export function contractValues(): Plugin {
  return {
    name: "tavik-contract",
    config: () => ({
      define: { __TAVIK_VERSION__: JSON.stringify(projectVersion(readFileSync(CMAKE_LISTS, "utf8"))) },
    }),
    transformIndexHtml: { order: "pre", handler: (html) => fillPage(html) },
  };
}
