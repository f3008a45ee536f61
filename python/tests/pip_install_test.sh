#!/bin/sh
# pip installs the package into a fresh virtual environment with no package index: the staged
# package with its library, then the plain package from the source tree, which finds the library
# through ORVEX_LIBRARY. The README's example runs with each.
# Usage: pip_install_test.sh PYTHON STAGED_PACKAGE SOURCE_PACKAGE LIBRARY
set -eu
python=$1
staged=$2
source=$3
library=$4
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

if ! "$python" -m venv "$dir/venv" >"$dir/venv.log" 2>&1; then
  cat "$dir/venv.log"
  echo "SKIP: $python cannot make a virtual environment (Debian: apt-get install python3-venv)"
  exit 77
fi
py=$dir/venv/bin/python
unset ORVEX_LIBRARY PYTHONPATH LD_LIBRARY_PATH
# Run from a copy: beside the source it would import the package from the source tree.
cp "$source/example.py" "$dir/example.py"

"$py" -m pip install --no-index --no-cache-dir -q "$staged" || fail "pip install of the staged package"
mkdir "$dir/run1"
(cd "$dir/run1" && "$py" ../example.py) >"$dir/out1" || fail "the example with the staged package"
grep -qx identical "$dir/out1" || fail "the example printed: $(cat "$dir/out1")"
"$py" -c 'import orvex, os; assert os.path.exists(os.path.join(os.path.dirname(orvex.__file__), "libOrvex_Packer_U.so.1"))' \
  || fail "the staged package does not carry the library"

"$py" -m pip install --no-index --no-cache-dir -q --force-reinstall "$source" || fail "pip install of the source package"
[ ! -e "$source/build" ] || fail "pip left a build folder in the source tree"
mkdir "$dir/run2"
(cd "$dir/run2" && ORVEX_LIBRARY=$library "$py" ../example.py) >"$dir/out2" || fail "the example with ORVEX_LIBRARY"
grep -qx identical "$dir/out2" || fail "the example printed: $(cat "$dir/out2")"
# Without the library anywhere, the error says where it looked (unless the system has one).
if "$py" -c 'import ctypes; ctypes.CDLL("libOrvex_Packer_U.so.1")' 2>/dev/null; then echo ok; exit 0; fi
(cd "$dir/run2" && "$py" -c 'import orvex; orvex.compress(b"x")') 2>"$dir/err" && fail "compress without a library"
grep -q "tried: ORVEX_LIBRARY (not set)" "$dir/err" || fail "the error does not list the places tried: $(cat "$dir/err")"
echo ok
