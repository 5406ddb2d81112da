#!/usr/bin/env bash
# Runs the Secret Service tests against a real gnome-keyring-daemon in a
# private D-Bus session with a fresh keyring, unlocked with a test password.
set -euo pipefail
binary=$1
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_DATA_HOME=$home/data XDG_RUNTIME_DIR=$home/run
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
exec dbus-run-session -- bash -c '
  set -euo pipefail
  printf test-password | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  "$0" --gtest_filter=SecretService.stores_an_item_for_a_later_process
  "$0" --gtest_filter=SecretService.a_later_process_finds_the_item_and_removes_it
  "$0" --gtest_filter=SecretService.refuses_a_write_over_the_limit_and_keeps_the_old_value
' "$binary"
