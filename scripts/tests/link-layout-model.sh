#!/usr/bin/env bash
# scripts/link-layout-model in a scratch repository: which file ends up under the layout model's name, and that a
# real model file dropped there is never touched.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

# A scratch repository: the two scripts, and our model when `shipped` is asked for.
repo() { # name, shipped|none
  local r="$scratch/$1"
  mkdir -p "$r/scripts" "$r/models/onnx"
  cp "$here/scripts/link-layout-model" "$here/scripts/make_standin_layout_model.py" "$r/scripts/"
  if [ "$2" = shipped ]; then head -c 300000 /dev/urandom > "$r/models/doc_layout.onnx"; fi
  echo "$r"
}

# What is under the name: "link:<target>", "standin", "file:<bytes>" or "none".
state() {
  local f="$1/models/onnx/PP-DocLayout-L.onnx"
  if [ -L "$f" ]; then echo "link:$(readlink "$f")"
  elif bash "$1/scripts/link-layout-model" is-standin "$f"; then echo standin
  elif [ -f "$f" ]; then echo "file:$(stat -c %s "$f")"
  else echo none; fi
}

check() { # case, repository, expected state
  local got
  got=$(state "$2")
  if [ "$got" = "$3" ]; then echo "ok   $1"; else echo "FAIL $1: got $got, expected $3"; failures=$((failures + 1)); fi
}

standin() { /usr/bin/python3 "$here/scripts/make_standin_layout_model.py" "$1"; }

# No model yet, nothing under the name: the stand-in is written; a second run leaves it.
r=$(repo fresh none)
bash "$r/scripts/link-layout-model" "$r"
check "no model, free name: stand-in" "$r" standin
bash "$r/scripts/link-layout-model" "$r"
check "no model, run again: stand-in stays" "$r" standin

# The model lands: the stand-in of an earlier set-up gives way to the link; running again keeps it.
r=$(repo replace shipped)
standin "$r/models/onnx/PP-DocLayout-L.onnx"
bash "$r/scripts/link-layout-model" "$r"
check "model, stand-in under the name: linked" "$r" link:../doc_layout.onnx
bash "$r/scripts/link-layout-model" "$r"
check "model, run again: still linked" "$r" link:../doc_layout.onnx

# A link an earlier set-up left (to anything) is replaced; the free name gets the link.
r=$(repo relink shipped)
ln -s ../../deps/somewhere/PP-DocLayout-L.onnx "$r/models/onnx/PP-DocLayout-L.onnx"
bash "$r/scripts/link-layout-model" "$r"
check "model, old link: relinked" "$r" link:../doc_layout.onnx
r=$(repo free shipped)
bash "$r/scripts/link-layout-model" "$r"
check "model, free name: linked" "$r" link:../doc_layout.onnx

# A real model file dropped in stays, with and without our model; so does a small file that is not the stand-in.
for shipped in shipped none; do
  r=$(repo "real-$shipped" "$shipped")
  head -c 123457 /dev/urandom > "$r/models/onnx/PP-DocLayout-L.onnx"
  bash "$r/scripts/link-layout-model" "$r"
  check "real file ($shipped): kept" "$r" file:123457
  r=$(repo "small-$shipped" "$shipped")
  printf 'not a stand-in' > "$r/models/onnx/PP-DocLayout-L.onnx"
  bash "$r/scripts/link-layout-model" "$r"
  check "small other file ($shipped): kept" "$r" file:14
done

# Back on a checkout without the model, our link dangles: the stand-in replaces the link, and nothing is written
# through it as models/doc_layout.onnx.
r=$(repo back none)
ln -s ../doc_layout.onnx "$r/models/onnx/PP-DocLayout-L.onnx"
bash "$r/scripts/link-layout-model" "$r"
check "no model, dangling link: stand-in" "$r" standin
if [ -e "$r/models/doc_layout.onnx" ]; then
  echo "FAIL no model, dangling link: models/doc_layout.onnx was written"
  failures=$((failures + 1))
fi

[ "$failures" -eq 0 ]
