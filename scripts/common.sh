# Sourced by every script. Leaves the shell in the project's root.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

# packages_for JOB...: their packages from scripts/packages.txt, one a line.
packages_for() {
    local job
    for job; do
        awk -v job="$job" '$1 == job { for (i = 2; i <= NF; i++) print $i }' scripts/packages.txt
    done
}

is_debian_12() {
    (. /etc/os-release && [ "$ID $VERSION_ID" = "debian 12" ]) 2>/dev/null
}

as_root() {
    if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi
}

# install_packages JOB...: installs what those jobs lack; elsewhere than on Debian 12, names it.
install_packages() {
    local package missing=()
    if ! is_debian_12; then
        echo "This is not Debian 12. You need what it packages as:" $(packages_for "$@") >&2
        return
    fi
    for package in $(packages_for "$@"); do
        [ "$(dpkg-query -Wf '${db:Status-Status}' "$package" 2>/dev/null)" = installed ] ||
            missing+=("$package")
    done
    [ ${#missing[@]} -gt 0 ] || return 0
    echo "Installing ${missing[*]}" >&2
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# build_folder PRESET
build_folder() {
    if [ "$1" = release ]; then echo build; else echo "build/$1"; fi
}

# configure PRESET: once; from then on the build keeps itself up to date.
configure() {
    [ -f "$(build_folder "$1")/build.ninja" ] || cmake --preset "$1" --log-level=WARNING >/dev/null
}

# How many compilers and checkers run at once, and how many tests: every core, unless the
# environment says otherwise in the variables that CMake and CTest read themselves.
build_jobs() { echo "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"; }
test_jobs() { echo "${CTEST_PARALLEL_LEVEL:-$(nproc)}"; }

# build PRESET [TARGET...]
build() {
    configure "$1"
    ninja -C "$(build_folder "$1")" -j "$(build_jobs)" "${@:2}"
}

# project_files PATTERN...: the files that match, whether committed yet or not.
project_files() {
    local file
    git ls-files --cached --others --exclude-standard -- "$@" | while read -r file; do
        if [ -f "$file" ]; then echo "$file"; fi
    done
}
