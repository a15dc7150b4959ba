# Shared by run.sh and test.sh: installs the Debian packages the build needs, sets up ccache.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
PACKAGES=(cmake ninja-build ccache g++ pkg-config zlib1g-dev libbz2-dev libicu-dev libfmt-dev
          libgtest-dev libgmock-dev libbenchmark-dev libssl-dev libsqlite3-dev qt6-base-dev
          libgmime-3.0-dev dovecot-imapd dovecot-pop3d libical-dev qt6-qpa-plugins qt6-multimedia-dev
          qtkeychain-qt6-dev xvfb trayer xdotool libglib2.0-bin fonts-dejavu-core dbus-daemon
          gnome-keyring libtsan2 openssl util-linux)

install_missing() {
    local missing=()
    for p in "${PACKAGES[@]}"; do
        dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
    done
    if ((${#missing[@]})); then
        local sudo=""
        [ "$(id -u)" -eq 0 ] || sudo=sudo
        echo "Installing: ${missing[*]}"
        $sudo apt-get update -qq
        # The mail tests start private dovecot instances: keep the packages from starting the
        # system service (and from taking the standard mail ports) while they install.
        local policy=/usr/sbin/policy-rc.d added=""
        if [ ! -e "$policy" ]; then
            printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" >/dev/null
            $sudo chmod +x "$policy"
            added=1
        fi
        local status=0
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" || status=$?
        [ -z "$added" ] || $sudo rm -f "$policy"
        return "$status"
    fi
}

export CCACHE_BASEDIR="$ROOT"
export CCACHE_NOHASHDIR=1
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}
JOBS=${JOBS:-$(nproc)}
