# Shared by the scripts: installs the Debian packages the build needs when they are missing.
set -euo pipefail

repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc)

packages=(cmake ninja-build g++ clang libclang-rt-dev libgtest-dev libgmock-dev libbenchmark-dev
          libsdl2-dev gcc-mipsel-linux-gnu libc6-mipsel-cross qemu-user xvfb xauth xdotool
          zlib1g-dev libavformat-dev libavcodec-dev libavutil-dev libswresample-dev libswscale-dev
          ffmpeg libvulkan-dev mesa-vulkan-drivers vulkan-validationlayers glslang-tools spirv-tools
          libstb-dev libegl-dev libgles-dev libegl-mesa0 libgl1-mesa-dri)

ensure_packages() {
    local missing=()
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "Installing: ${missing[*]}"
        local sudo=""
        [ "$(id -u)" -eq 0 ] || sudo=sudo
        $sudo apt-get update -qq
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
    fi
}

# configure_and_build DIR [cmake options...]
configure_and_build() {
    local dir=$1
    shift
    cmake -S "$repo_root" -B "$dir" -G Ninja "$@" >/dev/null
    cmake --build "$dir" -j "$jobs"
}
