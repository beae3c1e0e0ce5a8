#!/usr/bin/env bash
# Builds the program and runs it.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
ensure_packages
configure_and_build "$repo_root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
ctest --test-dir "$repo_root/build" -j "$jobs" -R runtime
