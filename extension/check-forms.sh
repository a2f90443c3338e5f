#!/usr/bin/env bash
# Checks that both assembled forms of the extension parse as their GNOME Shell
# loads them, as far as that can be done outside GNOME Shell:
#   45 form: an ES module to node; gjs parses it, then loads and runs it with
#            GNOME Shell's own resource:/// module replaced by a stand-in.
#   43 form: a script to node; gjs loads it with its legacy importer, as GNOME
#            Shell 43 does, and init() must give an object with enable and disable.
# Usage: check-forms.sh <build>/extension   (non-zero, naming the form, on a fault)
set -uo pipefail

dir=${1:?usage: check-forms.sh <build>/extension}
uuid=tavik@orvane.dev
form43=$dir/43/$uuid/extension.js
form45=$dir/45/$uuid/extension.js

failed=0
fail() {
  printf 'check-forms: FAILED: %s\n' "$*" >&2
  failed=1
}

for program in node gjs; do
  if ! command -v "$program" >/dev/null 2>&1; then
    fail "$program is not on PATH (scripts/setup installs it)"
    exit 1
  fi
done
for file in "$form43" "$form45"; do
  [ -f "$file" ] || { fail "$file is missing: build the tavik_gnome_extension target first"; exit 1; }
done

work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT

# node takes a file's kind from its name (and the nearest package.json), so
# each form is checked as a copy named for what it is.
cp "$form45" "$work/form45.mjs" && cp "$form43" "$work/form43.cjs" || exit 1
node --check "$work/form45.mjs" || fail "the 45 form ($form45) is not an ES module to node"
node --check "$work/form43.cjs" || fail "the 43 form ($form43) is not a script to node"

# gjs, in two steps. The form as built: a dynamic import() parses the whole
# module before it fetches any import, so a syntax error shows as one, and
# GNOME Shell's own extension.js must be the only thing missing. Then a copy
# importing a stand-in for that module instead: it links (the gi:// imports
# are found) and runs, and its default export must be an
# Extension with enable() and disable().
shell_module=resource:///org/gnome/shell/extensions/extension.js
cat >"$work/shell-extension.js" <<'EOF'
export class Extension {
  constructor(metadata) {
    this.metadata = metadata;
  }
}
EOF
grep -qF "from '$shell_module';" "$form45" || fail "the 45 form ($form45) does not import $shell_module"
sed "s|'$shell_module'|'./shell-extension.js'|" "$form45" >"$work/form45.js" || exit 1
cat >"$work/import45.mjs" <<'EOF'
import GLib from 'gi://GLib';

const [built, copy, standIn] = ARGV.slice(0, 3).map((file) => GLib.filename_to_uri(file, null));
const shellModule = ARGV[3];
const report = (error, uri) =>
  printerr(`${error.name}: ${error.message} @ ${error.fileName ?? uri}:${error.lineNumber ?? '?'}`);
try {
  await import(built);
  printerr(`${built} loaded although ${shellModule} is not there`);
  imports.system.exit(1);
} catch (error) {
  if (error.name !== 'ImportError' || !error.message.includes(shellModule)) {
    report(error, built);
    imports.system.exit(1);
  }
}
try {
  const { Extension } = await import(standIn);
  const { default: Form } = await import(copy);
  if (typeof Form !== 'function' || !(Form.prototype instanceof Extension))
    throw new TypeError('the default export is not a class extending Extension');
  const extension = new Form({ uuid: 'tavik@orvane.dev' });
  for (const method of ['enable', 'disable']) {
    if (typeof extension[method] !== 'function') throw new TypeError(`the extension has no ${method}()`);
  }
} catch (error) {
  report(error, copy);
  imports.system.exit(1);
}
EOF
gjs -m "$work/import45.mjs" "$(realpath "$form45")" "$work/form45.js" "$work/shell-extension.js" \
  "$shell_module" ||
  fail "the 45 form ($form45) does not load in gjs (past GNOME Shell's own module, which a stand-in replaces)"

cat >"$work/load43.js" <<'EOF'
const [folder] = ARGV;
try {
  imports.searchPath.unshift(folder);
  const extension = imports.extension.init();
  for (const method of ['enable', 'disable']) {
    if (typeof extension?.[method] !== 'function') throw new TypeError(`init() gave no ${method}()`);
  }
} catch (error) {
  printerr(`${error.name}: ${error.message} @ ${error.fileName ?? folder}:${error.lineNumber ?? '?'}`);
  imports.system.exit(1);
}
// Said outright: gjs takes a script's last value, when a number, for its exit status.
imports.system.exit(0);
EOF
gjs "$work/load43.js" "$(dirname "$(realpath "$form43")")" ||
  fail "the 43 form ($form43) does not load in gjs's legacy importer"

[ "$failed" -eq 0 ] && echo "check-forms: the 43 and 45 forms parse in node and load in gjs"
exit "$failed"
