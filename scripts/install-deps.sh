#!/usr/bin/env bash
# Installs what building (and with --test, testing) needs from Debian's packages, only when
# something is missing, so repeated runs cost nothing.
set -euo pipefail

packages=(g++ cmake make pkg-config libsndfile1-dev libtag1-dev libflac-dev nettle-dev zlib1g-dev ffmpeg)
if [[ "${1:-}" == "--test" ]]; then
    packages+=(libgtest-dev flac clang libclang-rt-14-dev libimage-exiftool-perl time clang-format
        clang-tidy dpkg-dev file)
fi

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done

if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    sudo_cmd=()
    if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
        "${missing[@]}" >/dev/null
fi
