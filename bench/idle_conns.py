#!/usr/bin/env python3
"""Opens COUNT idle TCP connections to HOST:PORT and holds them.

Nothing is ever sent on them. Once every connection attempt has been made, the number
of connections that are open is written to READY_FILE (so the caller knows when to
measure). The connections are held until the process gets SIGTERM/SIGINT or HOLD_MAX
seconds have passed, whichever comes first; then they are closed and the process ends.
The sockets are checked once more just before closing, and a line telling how many the
server has closed (or written to) in the meantime is printed.

usage: idle_conns.py HOST PORT COUNT READY_FILE [HOLD_MAX_SECONDS]
"""
import os
import resource
import select
import signal
import socket
import sys
import time


def main() -> int:
    if len(sys.argv) not in (5, 6):
        print(__doc__, file=sys.stderr)
        return 2
    host, port, count, ready_file = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    hold_max = float(sys.argv[5]) if len(sys.argv) == 6 else 120.0
    count = max(0, min(count, 20000))
    hold_max = max(1.0, min(hold_max, 600.0))

    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = count + 64
    if soft != resource.RLIM_INFINITY and soft < want:
        new_soft = want if hard == resource.RLIM_INFINITY else min(want, hard)
        resource.setrlimit(resource.RLIMIT_NOFILE, (new_soft, hard))

    stop = False

    def on_signal(_signum, _frame):
        nonlocal stop
        stop = True

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)

    socks = []
    failures = {}
    started = time.monotonic()
    for _ in range(count):
        if stop:
            break
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.settimeout(5.0)
        try:
            s.connect((host, port))
            socks.append(s)
        except OSError as e:
            key = f"{type(e).__name__}: {e}"
            failures[key] = failures.get(key, 0) + 1
            s.close()
    open_time = time.monotonic() - started

    msg = f"idle connections opened: {len(socks)} of {count} in {open_time:.2f} s"
    if failures:
        msg += "; failures: " + ", ".join(f"{k} x{v}" for k, v in failures.items())
    print(msg, flush=True)
    tmp = ready_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(f"{len(socks)}\n")
    os.replace(tmp, ready_file)

    deadline = time.monotonic() + hold_max
    while not stop and time.monotonic() < deadline:
        time.sleep(0.1)

    # A socket the peer has closed (or written to) is readable or in error.
    poller = select.poll()
    for s in socks:
        poller.register(s, select.POLLIN | select.POLLERR | select.POLLHUP)
    touched = len(poller.poll(0)) if socks else 0
    print(f"idle connections still quiet before closing: {len(socks) - touched} "
          f"(closed or written to by the server: {touched})", flush=True)
    for s in socks:
        s.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
