# Installs the Debian packages named in $packages that are missing: as root with apt-get, else
# through sudo, else it says what to install and stops. Sourced by setup.sh and packages.sh.
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  echo "Installing Debian packages:$missing"
  if [ "$(id -u)" -eq 0 ]; then
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y $missing
  elif command -v sudo >/dev/null 2>&1; then
    sudo apt-get update
    sudo DEBIAN_FRONTEND=noninteractive apt-get install -y $missing
  else
    echo "Missing packages:$missing. Install them as root (apt-get install -y$missing) and run again." >&2
    exit 1
  fi
fi
