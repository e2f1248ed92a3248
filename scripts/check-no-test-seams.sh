#!/usr/bin/env bash
# Fails if the extension module that `pip install .` builds holds a test
# seam, or the plain passes that define validity (tests/cpp/definition),
# which only hold the engine to account in tests. Reads the module in the build tree, before the install strips its
# symbol table; the installed file is that one, stripped.
set -euo pipefail
build=$1
mapfile -t modules < <(ls "$build"/python/*/src/python/morvik*.so 2>/dev/null)
if ((${#modules[@]} != 1)); then
  echo "check-no-test-seams: expected one built module under $build/python, found ${#modules[@]}" >&2
  exit 1
fi
symbols=$(nm -C "${modules[0]}")
# A module without its symbol table would pass whatever it held.
grep -q 'morvik::store::acquire_advisory_lock' <<<"$symbols" || {
  echo "check-no-test-seams: ${modules[0]} has no symbol table to check" >&2
  exit 1
}
if seams=$(grep -E 'write_fault|WriteFault|vault_read_hook|VaultReadHook|before_vault_read' <<<"$symbols"); then
  echo "check-no-test-seams: the shipped module holds test seams:" >&2
  echo "$seams" >&2
  exit 1
fi
if plain=$(grep -E 'validate::definition::|select_authorized_records|plain_rounds' <<<"$symbols"); then
  echo "check-no-test-seams: the shipped module holds the plain passes:" >&2
  echo "$plain" >&2
  exit 1
fi
echo "shipped module: no test seams, no plain passes"
