#!/usr/bin/env bash
# expect_regcheck.sh ok|fail <text to find> <qn_regcheck> <library> <registration text>
# The checker passes or fails as expected, and says what it should.
set -uo pipefail
expect=$1 message=$2; shift 2
output=$("$@" 2>&1); status=$?
printf '%s\n' "$output"
if [ "$expect" = ok ] && [ $status -ne 0 ]; then echo "FAIL: expected the text to pass"; exit 1; fi
if [ "$expect" = fail ] && [ $status -eq 0 ]; then echo "FAIL: expected the text to be refused"; exit 1; fi
if ! grep -qF -- "$message" <<<"$output"; then echo "FAIL: expected to read: $message"; exit 1; fi
