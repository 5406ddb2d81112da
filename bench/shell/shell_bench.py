#!/usr/bin/env python3
"""Start-up and idle memory of the program against a bare WebKitGTK window.

Run under a display (run.sh starts Xvfb): shell_bench.py BUILD_FOLDER.
Start-up is the time from the process start to the page's first bridge
call, median of 5. Memory is the PSS of the whole process tree (web
processes included), idle with one window.
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

build = sys.argv[1]
program = os.path.join(build, "backend/shell/vantrel")
bare = os.path.join(build, "bench/bare_window")
work = tempfile.mkdtemp()
environment = dict(os.environ, XDG_CONFIG_HOME=os.path.join(work, "config"),
                   VANTREL_SHELL="desktop", VANTREL_KEYCHAIN="memory",
                   LIBGL_ALWAYS_SOFTWARE="1", WEBKIT_DISABLE_DMABUF_RENDERER="1",
                   WEBKIT_DISABLE_COMPOSITING_MODE="1")
if os.geteuid() == 0:
    # The web process sandbox cannot start as root; users are not root.
    environment["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1"


def until_first_call(command, extra=None):
    start = time.monotonic()
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               env=dict(environment, **(extra or {})), text=True)
    for line in process.stdout:
        if line.strip() == "first bridge call":
            elapsed = time.monotonic() - start
            break
    else:
        raise SystemExit("%s made no bridge call" % command[0])
    process.terminate()
    process.wait()
    return elapsed * 1000


def tree(pid):
    found = [pid]
    for child in open("/proc/%d/task/%d/children" % (pid, pid)).read().split():
        found += tree(int(child))
    return found


def pss_kib(pid):
    total = 0
    for process in tree(pid):
        for line in open("/proc/%d/smaps_rollup" % process):
            if line.startswith("Pss:"):
                total += int(line.split()[1])
    return total


def idle_memory(command, extra=None):
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               env=dict(environment, **(extra or {})))
    time.sleep(8)
    kib = pss_kib(process.pid)
    process.terminate()
    process.wait()
    return kib / 1024


screenshot = {"VANTREL_SMOKE_SCREENSHOT": os.path.join(work, "shot.png")}
until_first_call([program], screenshot)  # creates the data folder once
ours, theirs = [], []
for _ in range(5):
    ours.append(until_first_call([program], screenshot))
    theirs.append(until_first_call([bare, "page"]))
ours_ms, theirs_ms = statistics.median(ours), statistics.median(theirs)
print("start-up to the first bridge call, median of 5: program %.0f ms, bare window %.0f ms (%.2fx)"
      % (ours_ms, theirs_ms, ours_ms / theirs_ms))

ours_mb, theirs_mb = idle_memory([program]), idle_memory([bare, "empty"])
print("idle PSS of the whole process tree: program %.1f MiB, bare window with an empty page %.1f MiB (%.2fx)"
      % (ours_mb, theirs_mb, ours_mb / theirs_mb))
