#!/usr/bin/env python3
"""Resident memory of the server while it receives one large file upload.

Copies BUILD/tessivar into a fresh program folder in /tmp (resources linked from
BUILD/resources), starts it on a free loopback port, and sends one multipart upload of
SIZE_MB to POST /api/submit in 1 MiB writes. While it goes, the server's VmRSS and RssAnon
(its own memory, without pages of mapped files) are read from /proc every 20 ms. Prints
both idle and at their highest during the upload (VmRSS also until the last byte is
sent, before the handler reads the body), VmHWM at the end, the answer's status, and whether the stored file
has the size sent. The program folder is removed and the server stopped at the end, also
after a failure.

usage: upload_memory.py BUILD [SIZE_MB=200]
"""
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time


def status_kib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main() -> int:
    if len(sys.argv) not in (2, 3):
        print(__doc__, file=sys.stderr)
        return 2
    build = os.path.abspath(sys.argv[1])
    size = int(sys.argv[2]) if len(sys.argv) == 3 else 200
    size = max(1, min(size, 4096)) << 20
    root = tempfile.mkdtemp(prefix="tv-upload-bench-")
    server = None
    try:
        prog = os.path.join(root, "program")
        os.makedirs(prog)
        shutil.copy2(os.path.join(build, "tessivar"), os.path.join(prog, "tessivar"))
        os.symlink(os.path.join(build, "resources"), os.path.join(prog, "resources"))
        port, https = free_port(), free_port()
        env = {k: v for k, v in os.environ.items() if not k.startswith(("TV_", "HTTP"))}
        env.pop("DISPLAY", None)
        env.update(HTTP_PORT=str(port), HTTPS_PORT=str(https), TV_MAX_BODY_BYTES=str(size + (1 << 20)))
        server = subprocess.Popen([os.path.join(prog, "tessivar")], cwd=prog, env=env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 20
        while True:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                if time.time() > deadline or server.poll() is not None:
                    print("the server did not come up", file=sys.stderr)
                    return 1
                time.sleep(0.1)
        time.sleep(1)
        idle = status_kib(server.pid, "VmRSS")

        boundary = "benchBoundary4f9a"
        pre = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"teacher\"\r\n\r\nbench\r\n"
               f"--{boundary}\r\nContent-Disposition: form-data; name=\"task\"\r\n\r\nupload\r\n"
               f"--{boundary}\r\nContent-Disposition: form-data; name=\"student_id\"\r\n\r\ns1\r\n"
               f"--{boundary}\r\nContent-Disposition: form-data; name=\"files\"; "
               f"filename=\"big.zip\"\r\nContent-Type: application/zip\r\n\r\n").encode()
        post = f"\r\n--{boundary}--\r\n".encode()
        head = (f"POST /api/submit HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                f"Content-Type: multipart/form-data; boundary={boundary}\r\n"
                f"Content-Length: {len(pre) + size + len(post)}\r\n\r\n").encode()

        idle_anon = status_kib(server.pid, "RssAnon")
        peak = idle
        peak_anon = idle_anon
        peak_receiving = idle  # VmRSS until the last byte is sent
        receiving = True
        sending = True

        def sample():
            nonlocal peak, peak_anon, peak_receiving
            while sending:
                try:
                    rss = status_kib(server.pid, "VmRSS")
                    peak = max(peak, rss)
                    if receiving:
                        peak_receiving = max(peak_receiving, rss)
                    peak_anon = max(peak_anon, status_kib(server.pid, "RssAnon"))
                except OSError:
                    return
                time.sleep(0.02)

        sampler = threading.Thread(target=sample)
        sampler.start()
        start = time.time()
        with socket.create_connection(("127.0.0.1", port), timeout=120) as c:
            c.sendall(head + pre)
            piece = bytes(range(256)) * 4096
            left = size
            while left > 0:
                n = min(left, len(piece))
                c.sendall(piece[:n])
                left -= n
            c.sendall(post)
            receiving = False
            answer = c.recv(4096).decode("utf-8", "replace")
        took = time.time() - start
        time.sleep(0.5)
        sending = False
        sampler.join()
        hwm = status_kib(server.pid, "VmHWM")

        stored = 0
        folder = os.path.join(prog, "我的课件", "bench", "uploads", "upload")
        if os.path.isdir(folder):
            stored = sum(os.path.getsize(os.path.join(folder, n)) for n in os.listdir(folder))
        print(f"upload: {size >> 20} MiB in {took:.1f} s; answer: {answer.splitlines()[0] if answer else '(none)'}")
        print(f"stored file size matches: {stored == size}")
        print(f"VmRSS idle {idle / 1024:.1f} MiB, highest during the upload {peak / 1024:.1f} MiB "
              f"(growth {(peak - idle) / 1024:.1f} MiB), VmHWM {hwm / 1024:.1f} MiB")
        print(f"VmRSS highest while the body arrived {peak_receiving / 1024:.1f} MiB "
              f"(growth {(peak_receiving - idle) / 1024:.1f} MiB)")
        print(f"RssAnon idle {idle_anon / 1024:.1f} MiB, highest during the upload "
              f"{peak_anon / 1024:.1f} MiB (growth {(peak_anon - idle_anon) / 1024:.1f} MiB)")
        return 0
    finally:
        if server and server.poll() is None:
            server.send_signal(signal.SIGTERM)
            try:
                server.wait(20)
            except subprocess.TimeoutExpired:
                server.kill()
                server.wait()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
