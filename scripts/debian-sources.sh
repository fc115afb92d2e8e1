# Sourced by the Windows scripts: fetches Debian source packages of the
# machine's own release without touching its apt configuration.

# deb-src lines for the machine's own Debian release, derived from its apt
# sources (one-line and deb822 forms), so no mirror is named here.
derive_source_list() {
  local codename
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  local one_line=() deb822=() file
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] && one_line+=("$file")
  done
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] && deb822+=("$file")
  done
  {
    ((${#one_line[@]} == 0)) || awk -v codename="$codename" '
      $1 == "deb" {
        $1 = "deb-src"
        for (i = 2; i <= NF; ++i) if ($i !~ /^\[/ && $i !~ /=/ && $i !~ /\]$/) break
        if ($(i + 1) ~ "^" codename) print
      }' "${one_line[@]}"
    for file in "${deb822[@]}"; do
      awk -v codename="$codename" '
        function flush(   u, s, nu, ns, us, ss, opt) {
          if (types ~ /(^| )deb( |$)/ && enabled != "no") {
            opt = signed == "" ? "" : "[signed-by=" signed "] "
            nu = split(uris, us, " "); ns = split(suites, ss, " ")
            for (u = 1; u <= nu; ++u)
              for (s = 1; s <= ns; ++s)
                if (ss[s] ~ "^" codename) print "deb-src " opt us[u] " " ss[s] " " components
          }
          types = uris = suites = components = signed = enabled = ""
        }
        /^[ \t]*#/ { next }
        /^[ \t]*$/ { flush(); next }
        {
          key = tolower($1); sub(/:$/, "", key); $1 = ""; sub(/^ +/, "")
          if (key == "types") types = $0
          else if (key == "uris") uris = $0
          else if (key == "suites") suites = $0
          else if (key == "components") components = $0
          else if (key == "signed-by") signed = $0
          else if (key == "enabled") enabled = tolower($0)
        }
        END { flush() }' "$file"
    done
  } | sort -u
}

# fetch_sources APT_DIR SRC_DIR PACKAGE...: unpacks each package's source in
# SRC_DIR; APT_DIR holds the derived list and apt's own state for it.
fetch_sources() {
  local apt=$1 src=$2
  shift 2
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/parts" "$src"
  derive_source_list >"$apt/sources.list"
  if [ ! -s "$apt/sources.list" ]; then
    echo "no Debian entries found in the apt sources to derive deb-src entries from" >&2
    return 1
  fi
  local options=(
    -o "Dir::Etc::SourceList=$apt/sources.list" -o "Dir::Etc::SourceParts=$apt/parts"
    -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache"
    -o "APT::Sandbox::User=root" -o "Acquire::Retries=3"
  )
  apt-get "${options[@]}" -q update || return 1
  local package version
  for package in "$@"; do
    # A mirror may lack the newest upload's files; an older version of the same
    # release will do.
    for version in $(apt-cache "${options[@]}" showsrc "$package" |
      awk '/^Version:/ { print $2 }' | sort -r -V -u); do
      (cd "$src" && apt-get "${options[@]}" -q source "$package=$version") && continue 2
      rm -rf "$src/${package}"[-_]*
    done
    echo "could not fetch the source of $package" >&2
    return 1
  done
}

# The newest unpacked source folder of a package in SRC_DIR.
source_dir_in() { find "$1" -maxdepth 1 -type d -name "$2-[0-9]*" | sort | tail -1; }
