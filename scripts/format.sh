#!/usr/bin/env bash
# Checks that every C++ file the project tracks is laid out as .clang-format says, with Debian's
# clang-format 14; lists the files that are not and fails.
#
#   bash scripts/format.sh        check (CI runs this)
#   bash scripts/format.sh fix    rewrite those files in place
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh format

mapfile -t files < <(git ls-files '*.cc' '*.h' ':!:third_party/*')
if [ "${1:-}" = fix ]; then
  clang-format-14 -i "${files[@]}"
  exit 0
fi
unformatted=()
for f in "${files[@]}"; do
  clang-format-14 --dry-run --Werror "$f" >/dev/null 2>&1 || unformatted+=("$f")
done
if [ ${#unformatted[@]} -gt 0 ]; then
  echo "format: not laid out as .clang-format says (bash scripts/format.sh fix rewrites them):" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  exit 1
fi
echo "format: ${#files[@]} files laid out as .clang-format says"
