# Debian source packages for the Windows cross-builds (sourced by windows/*-mingw.sh).
#   fetch_debian_sources DEST PACKAGE...   unpacks the sources of this machine's own release into DEST
# A deb-src entry is added for the fetch and removed after it; it names the suite this machine runs, so the
# sources match the installed host tools and libraries.

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
SRC_LIST=/etc/apt/sources.list.d/kasjer-deb-src.sources

# Where the packages come from is the machine's own business: the address (and its key) is taken from the
# binary entry that apt already uses for that suite, in either of apt's two source formats.
machine_source() {
    local codename="$1" file
    # deb822 stanzas: the first "Types: deb" stanza whose Suites name the codename.
    for file in /etc/apt/sources.list.d/*.sources; do
        [ -f "$file" ] || continue
        awk -v want="$codename" '
            function flush() {
                if (types ~ /(^| )deb( |$)/ && (" " suites " ") ~ (" " want " ") && uris != "") {
                    print uris "\t" signed; found = 1; exit
                }
                types = ""; suites = ""; uris = ""; signed = ""
            }
            /^[[:space:]]*$/ { flush(); next }
            /^Types:/ { sub(/^Types:[[:space:]]*/, ""); types = $0 }
            /^Suites:/ { sub(/^Suites:[[:space:]]*/, ""); suites = $0 }
            /^URIs:/ { sub(/^URIs:[[:space:]]*/, ""); uris = $1 }
            /^Signed-By:/ { sub(/^Signed-By:[[:space:]]*/, ""); signed = $1 }
            END { if (!found) flush() }' "$file" | head -n1 | grep . && return 0
    done
    # One-line entries: "deb [options] URI suite components".
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$file" ] || continue
        awk -v want="$codename" '
            $1 == "deb" {
                i = 2; signed = ""
                if ($2 ~ /^\[/) {
                    while (i <= NF && $i !~ /\]$/) { if ($i ~ /signed-by=/) { signed = $i }; i++ }
                    if ($i ~ /signed-by=/) signed = $i
                    i++
                }
                if ($(i + 1) == want) { gsub(/.*signed-by=|\]$/, "", signed); print $i "\t" signed; exit }
            }' "$file" | head -n1 | grep . && return 0
    done
    return 1
}

add_deb_src() {
    local source uris signed suites
    . /etc/os-release
    if ! source="$(machine_source "$VERSION_CODENAME")"; then
        say "no apt source for $VERSION_CODENAME in /etc/apt: cannot fetch the sources to build"
        exit 1
    fi
    uris="${source%%$'\t'*}"
    signed="${source#*$'\t'}"
    suites="${VERSION_CODENAME} ${VERSION_CODENAME}-updates"
    {
        printf 'Types: deb-src\nURIs: %s\nSuites: %s\nComponents: main\n' "$uris" "$suites"
        [ -z "$signed" ] || printf 'Signed-By: %s\n' "$signed"
    } | "${sudo[@]}" tee "$SRC_LIST" >/dev/null
    "${sudo[@]}" apt-get update -qq
}
remove_deb_src() {
    if [ -f "$SRC_LIST" ]; then
        "${sudo[@]}" rm -f "$SRC_LIST"
        "${sudo[@]}" apt-get update -qq || true
    fi
}

fetch_debian_sources() {
    local dest="$1"
    shift
    trap remove_deb_src EXIT
    add_deb_src
    mkdir -p "$dest"
    (cd "$dest" && apt-get source -qq "$@")
    remove_deb_src
    trap - EXIT
}
