#!/usr/bin/env bash
# Takes the pictures under docs/screens/ on a private X server (the alert windows and the
# settings form): builds the screenshot tests
# (in build-test, as test.sh configures it) and runs them under Xvfb.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_missing
BUILD="$ROOT/build-test"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
    -DVEXOR_SANITIZE=ON -DVEXOR_WERROR=ON >/dev/null
cmake --build "$BUILD" -j "$JOBS" --target app_ui_alerts_alert_screens_test \
    app_ui_settings_form_screens_test

# A free display number.
display=99
while [ -e "/tmp/.X${display}-lock" ] || [ -e "/tmp/.X11-unix/X${display}" ]; do
    display=$((display + 1))
done
Xvfb ":$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
    [ -e "/tmp/.X11-unix/X${display}" ] && break
    sleep 0.1
done

mkdir -p "$ROOT/docs/screens"
DISPLAY=":$display" QT_QPA_PLATFORM=xcb ZELBRIN_SCREENSHOT_DIR="$ROOT/docs/screens" \
    ASAN_OPTIONS=detect_leaks=0 "$BUILD/tests/app/ui/alerts/app_ui_alerts_alert_screens_test"
DISPLAY=":$display" QT_QPA_PLATFORM=xcb ZELBRIN_SCREENSHOT_DIR="$ROOT/docs/screens" \
    ASAN_OPTIONS=detect_leaks=0 "$BUILD/tests/app/app_ui_settings_form_screens_test"
