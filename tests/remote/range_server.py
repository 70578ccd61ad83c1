"""A small HTTP server for the tests and benchmarks of reads by ranges, on 127.0.0.1 only.

It serves the files of one folder with single byte ranges (206 and Content-Range), keeps
connections alive (HTTP/1.1), logs every request, and misbehaves on demand. A first path
segment of the form f-<kind>-<count>-<skip> makes requests under it fail: after <skip> good
requests, the next <count> ones (counted per segment) get

    500      an HTTP 500 answer
    drop     headers and half the body, then the connection closed
    stall    no answer for STALL_SECONDS (past any client timeout the tests set)
    norange  the whole file with 200, as a server that ignores Range does

so /f-500-1-1/raster.vxc answers the first request, fails the second once, then answers again.
HEAD answers with the size (GDAL's /vsicurl/ asks it first). GET /_log gives the log as JSON lines (path, range, status, bytes, connection); GET /_reset
clears the log and the counters. A delay (seconds) before every answer stands in for a distant
server.

Run alone (python3 range_server.py FOLDER [--delay S] [--lifetime S]) it prints "PORT <n>" and
serves until its standard input closes or its lifetime ends, whichever comes first.
"""
import json
import os
import re
import socket
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

STALL_SECONDS = 4.0
FAULT = re.compile(r"^f-(500|drop|stall|norange)-(\d+)-(\d+)$")


class RangeServer(ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 64  # a fetch opens up to 8 connections at once: none may wait for a SYN retry
    allow_reuse_address = True

    def __init__(self, folder, delay=0.0):
        super().__init__(("127.0.0.1", 0), RangeHandler)
        self.folder = os.path.abspath(folder)
        self.delay = delay
        self.lock = threading.Lock()
        self.log = []
        self.seen = {}
        self.connections = 0
        self.thread = None

    @property
    def port(self):
        return self.server_address[1]

    def url(self, name, fault=None):
        segment = "" if fault is None else "/" + fault
        return "http://127.0.0.1:%d%s/%s" % (self.port, segment, name)

    def start(self):
        self.thread = threading.Thread(target=self.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True)
        self.thread.start()
        return self

    def stop(self):
        self.shutdown()
        self.server_close()
        if self.thread is not None:
            self.thread.join(timeout=5)

    def reset(self):
        with self.lock:
            self.log.clear()
            self.seen.clear()

    def entries(self):
        with self.lock:
            return list(self.log)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


class RangeHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def setup(self):
        super().setup()
        # Headers and body go out in two writes: without this, the body of a small answer on a
        # kept connection waits for the client's delayed acknowledgement of the headers (40 ms).
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        with self.server.lock:
            self.server.connections += 1
            self.connection_number = self.server.connections

    def record(self, status, sent):
        with self.server.lock:
            self.server.log.append({"path": self.path.split("?")[0], "range": self.headers.get("Range"),
                                    "status": status, "bytes": sent, "connection": self.connection_number})

    def reply(self, status, body=b"", headers=()):
        # Logged before the answer goes out: a client that reads the log right after its answer
        # must find its request there.
        self.record(status, len(body))
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        path = self.path.split("?")[0]
        if path == "/_log":
            body = "\n".join(json.dumps(e) for e in self.server.entries()).encode()
            return self.send_plain(body)
        if path == "/_reset":
            self.server.reset()
            return self.send_plain(b"ok")
        parts = [p for p in path.split("/") if p]
        fault = None
        if parts and FAULT.match(parts[0]):
            kind, count, skip = FAULT.match(parts[0]).groups()
            with self.server.lock:
                n = self.server.seen.get(parts[0], 0)
                self.server.seen[parts[0]] = n + 1
            if int(skip) <= n < int(skip) + int(count):
                fault = kind
            parts = parts[1:]
        if self.server.delay > 0:
            time.sleep(self.server.delay)
        name = os.path.join(self.server.folder, *parts)
        if not parts or not os.path.isfile(name) or ".." in parts:
            return self.reply(404, b"not found")
        size = os.path.getsize(name)
        if fault == "500":
            return self.reply(500, b"failing on purpose")
        if fault == "stall":
            time.sleep(STALL_SECONDS)
            self.close_connection = True
            return
        wanted = self.headers.get("Range")
        match = re.match(r"^bytes=(\d+)-(\d*)$", wanted or "")
        if fault == "norange" or match is None:
            with open(name, "rb") as f:
                return self.reply(200, f.read())
        first = int(match.group(1))
        last = min(int(match.group(2)) if match.group(2) else size - 1, size - 1)
        if first >= size or first > last:
            return self.reply(416, b"", [("Content-Range", "bytes */%d" % size)])
        with open(name, "rb") as f:
            f.seek(first)
            body = f.read(last + 1 - first)
        headers = [("Content-Range", "bytes %d-%d/%d" % (first, last, size)), ("Accept-Ranges", "bytes")]
        if fault == "drop":
            self.record(206, len(body) // 2)
            self.send_response(206)
            for header, value in headers:
                self.send_header(header, value)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body[:len(body) // 2])
            self.wfile.flush()
            self.close_connection = True
            return
        self.reply(206, body, headers)

    def do_HEAD(self):
        parts = [p for p in self.path.split("?")[0].split("/") if p]
        if parts and FAULT.match(parts[0]):
            parts = parts[1:]
        name = os.path.join(self.server.folder, *parts)
        if not parts or not os.path.isfile(name) or ".." in parts:
            status, headers = 404, [("Content-Length", "0")]
        else:
            status, headers = 200, [("Content-Length", str(os.path.getsize(name))), ("Accept-Ranges", "bytes")]
        with self.server.lock:
            self.server.log.append({"path": self.path.split("?")[0], "range": "HEAD", "status": status, "bytes": 0,
                                    "connection": self.connection_number})
        self.send_response(status)
        for header, value in headers:
            self.send_header(header, value)
        self.end_headers()

    def send_plain(self, body):
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def main(argv):
    folder = argv[1]
    delay = float(argv[argv.index("--delay") + 1]) if "--delay" in argv else 0.0
    lifetime = float(argv[argv.index("--lifetime") + 1]) if "--lifetime" in argv else 120.0
    server = RangeServer(folder, delay).start()
    print("PORT %d" % server.port, flush=True)
    done = threading.Event()
    threading.Thread(target=lambda: (sys.stdin.read(), done.set()), daemon=True).start()
    done.wait(lifetime)
    server.stop()


if __name__ == "__main__":
    main(sys.argv)
