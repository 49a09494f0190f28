#!/usr/bin/env bash
# Builds a self-contained 64-bit Windows morvanta.exe on Debian: installs the MinGW-w64 cross
# compiler and Wine, fetches the Debian sources of libogg, flac, libvorbis, opus, libsndfile,
# taglib and nettle, cross-builds them as static libraries (kept in build-windows-deps/ between
# runs), then builds build-windows/morvanta.exe and the download for Windows users beside it,
# build-windows/morvanta-<version>-windows-x64.zip (the .exe, a README for them and the licence
# texts of everything linked in). Extra arguments go to the CMake configure step.
#   MORVANTA_WINDOWS_DEPS=DIR  keeps the cross-built libraries there instead
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc)
# MORVANTA_WINDOWS_DEPS lets several work trees share one dependency build.
deps="${MORVANTA_WINDOWS_DEPS:-$root/build-windows-deps}"
prefix="$deps/prefix"
build="$root/build-windows"
toolchain="$root/cmake/mingw-w64.cmake"
# Bump when a recipe below changes, so cached libraries are rebuilt.
recipe_version=1

sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi

install_tools() {
    local packages=(g++-mingw-w64-x86-64-posix mingw-w64-tools wine wine64 cmake ninja-build
        pkg-config dpkg-dev patch xz-utils make m4)
    local missing=() package
    for package in "${packages[@]}"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$package")
        fi
    done
    if ((${#missing[@]})); then
        echo "== installing: ${missing[*]}"
        "${sudo_cmd[@]}" apt-get update -qq
        DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq \
            --no-install-recommends "${missing[@]}" >/dev/null
    fi
}

# apt-get source needs deb-src entries; add them for the suites the machine already uses.
ensure_deb_src() {
    if grep -rqsE '^(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
        return
    fi
    local list=/etc/apt/sources.list.d/debian.sources
    # Standard output of source_dir is the folder name its caller captures.
    echo "== adding deb-src entries" >&2
    if [[ -f "$list" ]]; then
        sed 's/^Types:.*/Types: deb-src/' "$list" |
            "${sudo_cmd[@]}" tee /etc/apt/sources.list.d/morvanta-deb-src.sources >/dev/null
    else
        grep -E '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' |
            "${sudo_cmd[@]}" tee /etc/apt/sources.list.d/morvanta-deb-src.list >/dev/null
    fi
    "${sudo_cmd[@]}" apt-get update -qq >&2
}

# Prints the unpacked source folder of a Debian source package, fetching it when missing.
source_dir() {
    local package=$1 dir
    mkdir -p "$deps/src"
    dir=$(find "$deps/src" -maxdepth 1 -type d -name "$package-[0-9]*" | sort | tail -n 1)
    if [[ -z "$dir" ]]; then
        ensure_deb_src
        echo "== fetching $package sources" >&2
        (cd "$deps/src" && apt-get source -qq "$package" >/dev/null 2>&1) ||
            (cd "$deps/src" && apt-get source "$package" >&2)
        dir=$(find "$deps/src" -maxdepth 1 -type d -name "$package-[0-9]*" | sort | tail -n 1)
    fi
    [[ -n "$dir" ]] || {
        echo "no sources for $package" >&2
        exit 1
    }
    echo "$dir"
}

# Configures, builds and installs one CMake project into the prefix, unless a stamp says this
# exact source folder was already installed by this recipe.
build_library() {
    local package=$1 src=$2
    shift 2
    local stamp
    stamp="$prefix/.stamps/$(basename "$src")-r$recipe_version"
    if [[ -f "$stamp" ]]; then
        return
    fi
    echo "== building $(basename "$src")"
    local started=$SECONDS
    local dir="$deps/build/$package"
    rm -rf "$dir"
    mkdir -p "$dir"
    cmake -S "$src" -B "$dir" -G Ninja -Wno-dev \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DMORVANTA_DEPS_PREFIX="$prefix" \
        -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF \
        -DCMAKE_POLICY_DEFAULT_CMP0074=NEW "$@" >"$dir.log" 2>&1 ||
        {
            tail -n 40 "$dir.log"
            exit 1
        }
    cmake --build "$dir" -j"$jobs" >>"$dir.log" 2>&1 && cmake --install "$dir" >>"$dir.log" 2>&1 ||
        {
            tail -n 40 "$dir.log"
            exit 1
        }
    mkdir -p "$prefix/.stamps"
    touch "$stamp"
    echo "   done in $((SECONDS - started)) s"
}

# The same for an autotools project, with its own recipe number so that changing it rebuilds
# only this library.
build_autotools_library() {
    local package=$1 src=$2 recipe=$3
    shift 3
    local stamp
    stamp="$prefix/.stamps/$(basename "$src")-autotools-r$recipe"
    if [[ -f "$stamp" ]]; then
        return
    fi
    echo "== building $(basename "$src")"
    local started=$SECONDS
    local dir="$deps/build/$package"
    rm -rf "$dir"
    mkdir -p "$dir"
    (cd "$dir" && "$src/configure" --host=x86_64-w64-mingw32 --prefix="$prefix" \
        --libdir="$prefix/lib" CC=x86_64-w64-mingw32-gcc-posix "$@") >"$dir.log" 2>&1 ||
        {
            tail -n 40 "$dir.log"
            exit 1
        }
    make -C "$dir" -j"$jobs" >>"$dir.log" 2>&1 && make -C "$dir" install >>"$dir.log" 2>&1 ||
        {
            tail -n 40 "$dir.log"
            exit 1
        }
    mkdir -p "$prefix/.stamps"
    touch "$stamp"
    echo "   done in $((SECONDS - started)) s"
}

build_dependencies() {
    local src
    src=$(source_dir libogg)
    build_library ogg "$src" -DINSTALL_DOCS=OFF -DBUILD_TESTING=OFF

    src=$(source_dir flac)
    build_library flac "$src" -DBUILD_CXXLIBS=OFF -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF \
        -DBUILD_TESTING=OFF -DBUILD_DOCS=OFF -DINSTALL_MANPAGES=OFF \
        -DWITH_FORTIFY_SOURCE=OFF -DWITH_STACK_PROTECTOR=OFF

    # libsndfile switches FLAC, Vorbis and Opus on together, so it needs all three.
    src=$(source_dir opus)
    # The release tarball lacks this file, which its CMakeLists includes.
    if [[ ! -f "$src/opus_buildtype.cmake" ]]; then echo "#" >"$src/opus_buildtype.cmake"; fi
    build_library opus "$src" -DOPUS_BUILD_PROGRAMS=OFF -DOPUS_BUILD_TESTING=OFF \
        -DOPUS_STACK_PROTECTOR=OFF -DOPUS_FORTIFY_SOURCE=OFF

    src=$(source_dir libvorbis)
    build_library vorbis "$src" -DCMAKE_FIND_PACKAGE_PREFER_CONFIG=ON

    # Without PREFER_CONFIG its own FindFLAC drops FLAC__NO_DLL and the link fails.
    src=$(source_dir libsndfile)
    build_library sndfile "$src" -DCMAKE_FIND_PACKAGE_PREFER_CONFIG=ON -DENABLE_MPEG=OFF \
        -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF -DENABLE_CPACK=OFF \
        -DINSTALL_MANPAGES=OFF -DENABLE_EXTERNAL_LIBS=ON

    src=$(source_dir taglib)
    # Debian patches TagLib to use the system's utf8cpp; the cross build uses the bundled one.
    local patch
    for patch in "$src"/debian/patches/*utf8cpp*.patch; do
        if [[ -f "$patch" ]] && patch -R -p1 --dry-run -s -f -d "$src" <"$patch" >/dev/null; then
            patch -R -p1 -s -f -d "$src" <"$patch"
        fi
    done
    build_library taglib "$src" -DWITH_ZLIB=OFF -DBUILD_BINDINGS=OFF -DBUILD_EXAMPLES=OFF \
        -DBUILD_TESTING=OFF

    # MD5 for checking decoded audio; only the hashes are needed.
    src=$(source_dir nettle)
    # Debian's patches leave aclocal.m4 newer than the header template made from it, and make
    # would then want autoheader; the template is current.
    touch "$src/stamp-h.in" && touch "$src/config.h.in"
    build_autotools_library nettle "$src" 1 --enable-static --disable-shared \
        --disable-public-key --disable-documentation
}

build_program() {
    echo "== building morvanta.exe"
    # -O2: GCC 12's -O3 gives false -Wrestrict warnings inside std::string.
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DMORVANTA_DEPS_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DMORVANTA_TESTS=OFF "$@" >/dev/null
    cmake --build "$build" --target morvanta -j"$jobs"
    echo "== $build/morvanta.exe"
}

# Copies a text file with Windows line endings, for Notepad users.
copy_text() {
    sed 's/\r*$/\r/' "$1" >"$2"
}

# The zip holds one folder, so that unpacking it never scatters files: morvanta.exe, README.txt,
# LICENSE.txt, THIRD-PARTY.txt and licenses/, with the licence of every library linked into the
# .exe, taken from the very sources it was built from, and of the compiler's runtime.
package_zip() {
    local version name stage zip
    version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
    name="morvanta-$version-windows-x64"
    zip="$build/$name.zip"
    stage="$build/zip/$name"
    rm -rf "$build/zip" "$zip"
    mkdir -p "$stage/licenses"
    # Without its symbol table the download is about a third smaller.
    x86_64-w64-mingw32-strip -o "$stage/morvanta.exe" "$build/morvanta.exe"
    copy_text "$root/packaging/windows-readme.txt" "$stage/README.txt"
    copy_text "$root/LICENSE" "$stage/LICENSE.txt"
    copy_text "$root/packaging/windows-third-party.txt" "$stage/THIRD-PARTY.txt"
    local licenses=(
        "libsndfile COPYING libsndfile.txt"
        "taglib COPYING.LGPL taglib-lgpl.txt"
        "taglib COPYING.MPL taglib-mpl.txt"
        "flac COPYING.Xiph flac.txt"
        "libogg COPYING libogg.txt"
        "libvorbis COPYING libvorbis.txt"
        "opus COPYING opus.txt"
        "nettle COPYING.LESSERv3 nettle-lgpl.txt"
        "nettle COPYINGv2 nettle-gpl2.txt"
        "nettle COPYINGv3 nettle-gpl3.txt"
    )
    local entry package file target
    for entry in "${licenses[@]}"; do
        read -r package file target <<<"$entry"
        copy_text "$(source_dir "$package")/$file" "$stage/licenses/$target"
    done
    copy_text /usr/share/doc/mingw-w64-x86-64-dev/copyright "$stage/licenses/mingw-w64-runtime.txt"
    copy_text /usr/share/doc/gcc-mingw-w64-base/copyright "$stage/licenses/gcc-runtime.txt"
    (cd "$build/zip" && cmake -E tar cf "$zip" --format=zip "$name")
    echo "== $zip ($(stat -c %s "$zip") bytes)"
}

started=$SECONDS
install_tools
build_dependencies
if [[ "${MORVANTA_DEPS_ONLY:-}" != 1 ]]; then
    build_program "$@"
    package_zip
fi
echo "== finished in $((SECONDS - started)) s"
