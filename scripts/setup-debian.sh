#!/usr/bin/env bash
# Installs every Debian 12 package that Lumbrevix needs to build, run and test. Idempotent: packages
# already present are left as they are. Needs root (or sudo).
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev git ccache
  # tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  # media: FFmpeg libraries, the encoders they use, and the command-line tools tests use as a judge
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev
  libx264-dev libx265-dev ffmpeg
  # JPEG stills; HEIC pictures of the redaction editor
  libjpeg-dev libheif-dev
  # speech recognition for subtitles (PocketSphinx and its US English model), language names (ICU)
  libpocketsphinx-dev libsphinxbase-dev pocketsphinx-en-us libicu-dev
  # the transcription benchmark's baseline command and its LibriVox clips
  pocketsphinx pocketsphinx-testdata
  # data, hashing
  nlohmann-json3-dev libssl-dev libglib2.0-dev
  # text recognition (English and Estonian) and its patterns
  libtesseract-dev libleptonica-dev tesseract-ocr tesseract-ocr-eng tesseract-ocr-est libicu-dev
  # X11 capture, input, accessibility
  libx11-dev libx11-xcb-dev libxcb1-dev libxcb-shm0-dev libxcb-xfixes0-dev libxcb-composite0-dev
  libxcb-randr0-dev libxcb-image0-dev libxcb-xinput-dev libxcb-xtest0-dev libxcb-screensaver0-dev
  libxcb-damage0-dev libxcb-dpms0-dev libxcb-util-dev libxcb-icccm4-dev libxcb-ewmh-dev libxcb-shape0-dev
  libxext-dev libxfixes-dev
  libxcomposite-dev libxrandr-dev libxi-dev libxtst-dev libatspi2.0-dev libsystemd-dev
  # sound
  libpulse-dev pulseaudio pulseaudio-utils sox
  # user interface
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev libgl-dev libfontconfig-dev
  # Qt's own texts (file dialogs, standard buttons) in the languages it ships
  qt6-translations-l10n
  # file dialogs through the desktop's portal chooser where one runs
  qt6-xdgdesktopportal-platformtheme
  # headless test services and tools
  xvfb x11-utils x11-xserver-utils xdotool attr openbox dbus-daemon dbus-bin at-spi2-core trayer xclip xdg-utils xcompmgr imagemagick
  # the window managers of desktops users run, which the desktop tests start beside openbox: Xfce's
  # (xfwm4), IceWM (which keeps the Super key for itself), GNOME's (mutter), KDE Plasma's (kwin_x11) and the
  # tiling i3
  xfwm4 icewm mutter kwin-x11 i3-wm
  # load beside the real-time tests, to check that they hold on a busy machine
  stress-ng
  # outside judges and helpers of the desktop tests: a terminal, property lists; spoken English for the
  # subtitle tests
  xterm python3 espeak-ng
  # terminal multiplexers whose panes the secure-input tests type passwords into
  tmux screen
  # the locales tests switch to (see make_locales)
  locales
)

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

# The locales the tests switch the process to (decimal commas: et_EE, de_DE); a test whose locale does
# not load fails, so they are made here once.
make_locales() {
  local name need=()
  for name in et_EE de_DE; do
    locale -a 2>/dev/null | grep -qix "$name.utf8" || need+=("$name")
  done
  [ ${#need[@]} -eq 0 ] && return 0
  for name in "${need[@]}"; do
    grep -qx "$name.UTF-8 UTF-8" /etc/locale.gen 2>/dev/null || echo "$name.UTF-8 UTF-8" | $sudo tee -a /etc/locale.gen >/dev/null
  done
  $sudo locale-gen
}

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: every package is installed"
  make_locales
  exit 0
fi

export DEBIAN_FRONTEND=noninteractive
# Another install (an unattended upgrade, a second terminal) may hold the package manager's locks: wait
# for it rather than fail. Installs wait through apt's own lock time-out; the list update, which takes a
# lock of its own without waiting, is retried while the lock is what stops it.
wait_seconds=900
for attempt in $(seq 1 $((wait_seconds / 5))); do
  if out=$($sudo apt-get -o DPkg::Lock::Timeout=$wait_seconds update -q 2>&1); then
    break
  fi
  if ! grep -qi 'could not get lock\|unable to lock' <<<"$out"; then
    printf '%s\n' "$out" >&2
    exit 1
  fi
  [ "$attempt" -eq 1 ] && echo "setup: waiting for another package manager to finish"
  sleep 5
done
$sudo apt-get -o DPkg::Lock::Timeout=$wait_seconds install -y -q --no-install-recommends "${missing[@]}"
make_locales
