#!/usr/bin/env bash
# Runs the Python suite in the project's venv, after mypy has checked the
# quickstart and typed_usage.py against the type stub as installed. An empty
# suite is not a failure. Test tools built with the C++ tests are found
# through MORVIK_TEST_TOOLS.
set -uo pipefail
cd "$(dirname "$0")/.."
export MORVIK_TEST_TOOLS=${MORVIK_TEST_TOOLS:-$PWD/build/tests/cpp/tools}
# No cache: the check takes a second, and leaves nothing in the tree.
.venv/bin/python -m mypy --strict --cache-dir=/dev/null examples/quickstart.py tests/python/typed_usage.py
typed=$?
.venv/bin/python -m pytest -q tests/python
status=$?
[ $status -eq 5 ] && status=0
[ $status -eq 0 ] && status=$typed
exit $status
