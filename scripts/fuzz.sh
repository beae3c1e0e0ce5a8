#!/usr/bin/env bash
# Builds the fuzz targets of tests/fuzz with clang and libFuzzer in build-fuzz and runs each
# for a bounded time from its seeds. A finding stops the script with the fuzzer's report; the
# input that caused it is kept in build-fuzz/artifacts.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
ensure_packages

fuzz_dir=$repo_root/build-fuzz
seconds=30

cmake -S "$repo_root/tests/fuzz" -B "$fuzz_dir" -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$fuzz_dir" -j "$jobs"

# Seeds: files under tests/fuzz/seeds/<target>/ if present, and for the loader generated
# modules plus the guest programs of the main build, for the media headers the main build's
# movies and the sample's music header.
generated=$fuzz_dir/seeds
rm -rf "$generated"
mkdir -p "$generated/elf_loader_fuzz" "$generated/inflate_fuzz" "$generated/text_table_fuzz" \
    "$generated/replacement_png_fuzz" "$fuzz_dir/artifacts"
"$fuzz_dir/loader_seeds" "$generated/elf_loader_fuzz"
"$fuzz_dir/inflate_seeds" "$generated/inflate_fuzz"
"$fuzz_dir/text_table_seeds" "$generated/text_table_fuzz"
"$fuzz_dir/replacement_png_seeds" "$generated/replacement_png_fuzz"
for elf in "$repo_root"/build/tests/guest/*.elf; do
    if [ -f "$elf" ]; then cp "$elf" "$generated/elf_loader_fuzz/"; fi
done
mkdir -p "$generated/light_table_fuzz"
{ printf 'OMBGFDX1\002\000\000\000'; head -c 96 /dev/zero; } >"$generated/light_table_fuzz/two_lights.bin"
mkdir -p "$generated/movie_header_fuzz"
for movie in "$repo_root"/build/tests/movies/media/*.PMF; do
    if [ -f "$movie" ]; then head -c 8192 "$movie" >"$generated/movie_header_fuzz/$(basename "$movie")"; fi
done
music=$repo_root/build/sample/PSP_DATA/PSP_GAME/USRDIR/MUSIC.HDR
if [ -f "$music" ]; then cp "$music" "$generated/movie_header_fuzz/"; fi

for target in "$fuzz_dir"/*_fuzz; do
    name=$(basename "$target")
    corpus=$fuzz_dir/corpus/$name
    mkdir -p "$corpus"
    seed_dirs=()
    for dir in "$generated/$name" "$repo_root/tests/fuzz/seeds/$name"; do
        [ -d "$dir" ] && seed_dirs+=("$dir")
    done
    log=$fuzz_dir/$name.log
    echo "Fuzzing $name for ${seconds}s (log: $log)"
    if ! "$target" -max_total_time="$seconds" -max_len=8192 -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$fuzz_dir/artifacts/$name-" "$corpus" "${seed_dirs[@]}" >"$log" 2>&1; then
        tail -n 60 "$log"
        echo "$name: finding, input kept in $fuzz_dir/artifacts"
        exit 1
    fi
    grep -E '^stat::number_of_executed_units' "$log" | sed "s/^/$name: /"
done
