#!/usr/bin/env bash
# A space kept in a folder under real git: made on one machine, cloned and
# opened on another, a change pulled across, a merge conflict in one
# request's file, and CI working on a clone with nothing else.
set -uo pipefail
program=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$(dirname "$0")/checks.sh"
export VANTREL_KEYCHAIN=memory GIT_AUTHOR_NAME=t GIT_AUTHOR_EMAIL=t@example GIT_COMMITTER_NAME=t \
  GIT_COMMITTER_EMAIL=t@example GIT_CONFIG_NOSYSTEM=1 HOME=$work
unset DISPLAY WAYLAND_DISPLAY
git config --global init.defaultBranch main
git config --global pull.rebase false
a() { XDG_CONFIG_HOME=$work/a "$program" "$@"; }
b() { XDG_CONFIG_HOME=$work/b "$program" "$@"; }
collection() {  # collection NAME URL...
  local name=$1 items="" url
  shift
  for url in "$@"; do
    items+="${items:+,}{\"name\":\"${url##*/}\",\"request\":{\"method\":\"GET\",\"url\":\"$url\"}}"
  done
  echo "{\"info\":{\"name\":\"$name\"},\"item\":[$items]}"
}

collection Team https://api.example/users https://api.example/ping >"$work/team.json"
a space new Team --folder "$work/a/repo" >/dev/null
a import "$work/team.json" --from postman --prefix Team --space Team >/dev/null
git -C "$work/a/repo" init -q && git -C "$work/a/repo" add -A && git -C "$work/a/repo" commit -qm one
git clone -q --bare "$work/a/repo" "$work/origin.git"
git -C "$work/a/repo" remote add origin "$work/origin.git"
git -C "$work/a/repo" fetch -q origin && git -C "$work/a/repo" branch -q -u origin/main
git clone -q "$work/origin.git" "$work/b/repo"

opened=$(b space open "$work/b/repo" --name Team)
check "a clone opens as a space" test "$opened" = "Opened $work/b/repo as the space \"Team\": 2 requests, 0 environments"
check "with the same requests" test "$(b list --space Team)" = "$(a list --space Team)"

# A request added on one machine arrives on the other as its own file.
collection Team https://api.example/orders >"$work/more.json"
a import "$work/more.json" --from postman --prefix Team --space Team >/dev/null
git -C "$work/a/repo" add -A && git -C "$work/a/repo" commit -qm two && git -C "$work/a/repo" push -q
changed=$(git -C "$work/a/repo" show --name-only --format= HEAD | sort | tr '\n' ' ')
check "the change is one new file" test "$changed" = "Team/orders.yaml "
git -C "$work/b/repo" pull -q
check "a pull brings it into the other space" grep -qx "Team/orders" <<<"$(b list --space Team)"

# Both change one request: the merge's conflict marks only that file.
sed -i 's|/users"|/users?v=a"|' "$work/a/repo/Team/users.yaml"
git -C "$work/a/repo" commit -qam a && git -C "$work/a/repo" push -q
sed -i 's|/users"|/users?v=b"|' "$work/b/repo/Team/users.yaml"
git -C "$work/b/repo" commit -qam b
git -C "$work/b/repo" pull -q 2>/dev/null
listed=$(b list --space Team 2>"$work/err")
check "a conflict leaves every request listed" test "$(wc -l <<<"$listed")" -eq 3
check "and names the file it is in" grep -q "Team/users.yaml: The file has unresolved merge conflict markers" "$work/err"

# Killed in the middle of a burst of writes: every file there is whole.
for i in $(seq 40); do collection Burst "https://api.example/burst$i" >"$work/burst$i.json"; done
(for i in $(seq 40); do
  a import "$work/burst$i.json" --from postman --prefix Team --space Team >/dev/null 2>&1 &
  echo $! >"$work/writer"
  wait
done) &
burst=$!
sleep 0.7
kill -9 $burst "$(cat "$work/writer")" 2>/dev/null
wait $burst 2>/dev/null
a list --space Team >/dev/null 2>"$work/burst.err"
check "a kill -9 during a burst of saves leaves no broken file" test ! -s "$work/burst.err"

# A space of the store written out as a folder, checked, the old one kept.
collection Shop https://api.example/cart https://api.example/pay >"$work/shop.json"
a import "$work/shop.json" --from postman --prefix Shop >/dev/null
converted=$(a space convert Personal --folder "$work/shop" --name "Shop folder")
check "a space converts to a folder" grep -q "^Converted \"Personal\" to $work/shop as the space \"Shop folder\"" <<<"$converted"
check "which lists the same requests" test "$(a list --space "Shop folder")" = "$(a list)"
check "and the old space keeps them" test "$(a list | wc -l)" -eq 2

# CI: a fresh machine with nothing but the clone.
ci=$(XDG_CONFIG_HOME=$work/ci "$program" list --space "$work/a/repo")
check "CI lists a clone's requests by its folder alone" test "$ci" = "$(a list --space Team)"
finish
