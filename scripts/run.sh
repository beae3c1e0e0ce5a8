#!/usr/bin/env bash
# Builds the program and runs it.
#
# With no game given, it runs the bundled sample game, which the build translates with marlixc
# like a real game executable. To run your own game, build with its decrypted executable:
#   MARLIX_GAME_EXECUTABLE=/path/to/EBOOT_DECRYPTED.ELF ./scripts/run.sh [decrypted EBOOT] [game_root]
# MARLIX_GAME_TABLE names the per-game table it is translated with (unset: the game's own;
# "none": no table, for any other executable).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
ensure_packages

build_dir="$repo_root/build"
options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DMARLIX_GAME_EXECUTABLE=${MARLIX_GAME_EXECUTABLE:-}"
         "-DMARLIX_GAME_TABLE=${MARLIX_GAME_TABLE:-}")
[ -n "${MARLIX_GAME_FUNCTIONS:-}" ] && options+=("-DMARLIX_GAME_FUNCTIONS=$MARLIX_GAME_FUNCTIONS")
configure_and_build "$build_dir" "${options[@]}"

if [ -n "${MARLIX_GAME_EXECUTABLE:-}" ]; then
    exec "$build_dir/OmbrelNative" "$@"
fi
# Without a display the sample plays headless for a fixed number of vblanks (600: ten seconds
# of game time) and ends with its stop reason.
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    export MARLIX_WINDOW="${MARLIX_WINDOW:-0}" MARLIX_STOP_VBLANK="${MARLIX_STOP_VBLANK:-600}"
fi
exec "$build_dir/sample/OmbrelNative" "$@"
