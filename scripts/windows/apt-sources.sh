# Sourced by scripts/build-windows: the Debian side of the Windows build (packages, the
# deb-src entry, and the source package versions to pin).

tvw_apt() {
    local sudo=""
    if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
    DEBIAN_FRONTEND=noninteractive $sudo apt-get "$@"
}

# Installs the packages that are missing; updates the lists once, only when needed.
tvw_install_missing() {
    local missing=() p
    for p in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$p")
        fi
    done
    if ((${#missing[@]})); then
        echo "== installing: ${missing[*]}"
        tvw_apt update -qq
        tvw_apt install -y -qq --no-install-recommends "${missing[@]}"
    fi
}

# The Debian archives this machine installs from, as "URI suite component" lines, read
# from apt's own view (so both sources.list and deb822 files count, and other vendors'
# archives are left out).
tvw_debian_archives() {
    apt-cache policy | awk '
        /^ *[0-9]+ [a-z]+:\/\// { uri = $2; split($3, sc, "/"); suite = sc[1]; comp = sc[2]; next }
        /^ *release / && uri != "" {
            if ($0 ~ /o=Debian(,|$)/) print uri, suite, comp
            uri = ""
        }' | sort -u
}

# The Signed-By that an existing deb822 entry gives for URI (empty when none does).
tvw_signed_by_for() {
    local uri="$1" f
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        awk -v want="$uri" '
            BEGIN { RS = ""; FS = "\n" }
            {
                has = 0; key = ""
                for (i = 1; i <= NF; i++) {
                    if ($i ~ /^URIs:/) { n = split(substr($i, 6), u, " "); for (j = 1; j <= n; j++) if (u[j] == want) has = 1 }
                    if ($i ~ /^Signed-By:/) { key = substr($i, 11); gsub(/^ +| +$/, "", key) }
                }
                if (has && key != "") { print key; exit }
            }' "$f"
    done | head -n 1
}

# Adds deb-src entries for the same Debian archives (and only those) when apt has none, so
# `apt-get source` fetches exactly the sources of what this machine installs.
tvw_ensure_deb_src() {
    local list=/etc/apt/sources.list.d/tessivar-deb-src.sources
    if apt-get indextargets --format '$(CREATED_BY)' 2>/dev/null | grep -x Sources >/dev/null; then
        return 0
    fi
    local archives
    archives="$(tvw_debian_archives)"
    if [ -z "$archives" ]; then
        echo "build-windows: apt knows no Debian archive on this machine (apt-cache policy)" >&2
        return 1
    fi
    local tmp
    tmp="$(mktemp)"
    local uri suite comp signed
    while read -r uri suite comp; do
        signed="$(tvw_signed_by_for "$uri")"
        {
            echo "Types: deb-src"
            echo "URIs: $uri"
            echo "Suites: $suite"
            echo "Components: $comp"
            if [ -n "$signed" ]; then echo "Signed-By: $signed"; fi
            echo
        } >>"$tmp"
    done <<<"$archives"
    echo "== adding deb-src entries for the machine's Debian archives ($list)"
    local sudo=""
    if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
    $sudo install -m 0644 "$tmp" "$list"
    rm -f "$tmp"
    tvw_apt update -qq
}

# "source version" of the source package behind a -dev package: the installed one (so the
# Windows libraries match the Linux build) while the archive still serves its source, else
# the one apt would install now (a security update has replaced the installed version).
tvw_source_of() {
    local pkg="$1" out name ver
    out="$(dpkg-query -W -f='${Status}\t${source:Package} ${source:Version}' "$pkg" 2>/dev/null || true)"
    if [[ "$out" == "install ok installed"* ]]; then
        read -r name ver <<<"${out#*$'\t'}"
        # (grep reads all of apt-cache's output: -q would stop it early and fail the pipe)
        if apt-cache showsrc "$name" | grep -Fx "Version: $ver" >/dev/null; then
            echo "$name $ver"
            return 0
        fi
        echo "build-windows: the source of $name $ver (installed) is no longer served;" \
            "using the current one (upgrade $pkg so the Linux build matches)" >&2
    fi
    local cand src
    cand="$(apt-cache policy "$pkg" | awk '/Candidate:/ { print $2 }')"
    if [ -z "$cand" ] || [ "$cand" = "(none)" ]; then
        echo "build-windows: no version of $pkg is known to apt" >&2
        return 1
    fi
    src="$(apt-cache show "$pkg=$cand" | awk -F': ' '/^Source:/ && !seen++ { print $2 }')"
    # "Source: name (version)" names a source version different from the binary one.
    if [[ "$src" == *"("*")"* ]]; then
        echo "${src%% *} $(sed 's/.*(\(.*\)).*/\1/' <<<"$src")"
    else
        echo "${src:-$pkg} $cand"
    fi
}
