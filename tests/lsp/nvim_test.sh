#!/bin/sh
# Neovim (headless, its built-in language client) against zelk lsp: a file with a type error
# gets its diagnostic on the right line, hover and definition answer, the setup's maps, omnifunc
# and code lenses are there, the quick fix of a misspelt name, applied with its map, makes the
# file compile, and the format map lays it out.
#   tests/lsp/nvim_test.sh <source dir> <zelk executable>
set -u
source_dir=$1
zelk=$2
if ! command -v nvim >/dev/null 2>&1; then
  echo "nvim is not installed (scripts/install-deps installs it)"
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Line 7 applies size to a Bool: the type error is there.
cat > "$work/broken.zelk" <<'ZELK'
-- The size of a list, applied to the wrong thing.
data List a = Nil | Cons a (List a);
data Bool = True | False;
size xs = case xs of
  Nil -> 0;
  Cons y ys -> 1 + (size ys);
main = size True
ZELK
printf '%s' "$(cat "$work/broken.zelk")" > "$work/prog.zelk"
cat > "$work/misspelt.zelk" <<'ZELK'
data List a = Nil | Cons a (List a);
length xs = case xs of
  Nil -> 0;
  Cons y ys -> 1 + (lenght ys);
main = length [1,2]
ZELK
HOME=$work XDG_CONFIG_HOME=$work XDG_DATA_HOME=$work XDG_STATE_HOME=$work XDG_CACHE_HOME=$work \
  ZELK_SOURCE_DIR=$source_dir ZELK_EXE=$zelk ZELK_NVIM_FILE=$work/prog.zelk \
  ZELK_NVIM_FIX_FILE=$work/misspelt.zelk \
  ZELK_NVIM_OUT=$work/out.txt \
  timeout 60 nvim --headless --clean -u "$source_dir/tests/lsp/nvim_init.lua" </dev/null >/dev/null 2>&1
status=$?
echo "nvim exit status $status; its report:"
cat "$work/out.txt" 2>/dev/null || { echo "(none)"; exit 1; }
expect() {
  if ! grep -qF -- "$1" "$work/out.txt"; then
    echo "FAIL: expected a line with: $1"
    exit 1
  fi
}
expect "filetype zelk"
expect "diagnostic 7:"
expect "hover \`\`\`zelk | True :: Bool"
expect "definition 4:0"
expect "omnifunc v:lua.vim.lsp.omnifunc"
expect "map gra"
expect "to fix 4:"
expect "fixed   Cons y ys -> 1 + (length ys);"
expect "no errors after the fix"
expect "codelens 2 length :: List a -> Int"
expect "formatted main = length [1, 2]"
echo "ok"
