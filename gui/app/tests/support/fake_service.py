#!/usr/bin/env python3
"""A scriptable stand-in for the document service on the loopback interface.

Behaviour comes from a JSON script file, read afresh for every request so a test can change it mid-run:
  {"routes": {"GET /health": <answer> or [<answer>, ...]}, "start_delay": s, "exit": code, "signal": n,
   "silent": bool, "grandchild": "file"}
An answer: {"status": 200, "body": <text or JSON>, "body_hex": <raw bytes>, "delay": s, "stream": [line, ...], "line_delay": s,
            (a stream line may be {"hex": "..."}: raw bytes)
            "headers": {name: value},
            "exit": code (the whole service ends after answering)}. A list of answers is used in order, the last one repeating.
Every request is appended to the log file as one JSON line: method, path, query, headers, body.
"""
import argparse
import json
import os
import signal
import socket
import subprocess
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit

parser = argparse.ArgumentParser()
parser.add_argument("--port", type=int, default=int(os.environ.get("VARNO_PORT", "8756")))
parser.add_argument("--script", default="")
parser.add_argument("--log", default="")
parser.add_argument("--env-dump", default="")
args = parser.parse_args()

lock = threading.Lock()
counters = {}


def script():
    if not args.script:
        return {}
    try:
        with open(args.script, encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def log(entry):
    if not args.log:
        return
    with lock, open(args.log, "a", encoding="utf-8") as f:
        f.write(json.dumps(entry, ensure_ascii=False) + "\n")


def default_answer(method, path):
    if path == "/health":
        return {"status": 200, "body": {"status": "idle", "kind": "", "pid": os.getpid(), "progress_seq": 0,
                                        "pause_ack": False, "paused": False, "progress_done": True, "pages": 0,
                                        "ok": True, "engine": "hazir", "motor": "hazir"}}
    return {"status": 404, "body": {"error": "bilinmeyen adres"}}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *a):
        pass

    def handle_any(self, method):
        parts = urlsplit(self.path)
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode("utf-8", "replace") if length else ""
        log({"method": method, "path": parts.path, "query": parts.query,
             "headers": {k.lower(): v for k, v in self.headers.items()}, "body": body})
        key = f"{method} {parts.path}"
        routes = script().get("routes", {})
        answer = routes.get(key)
        if answer is None:
            answer = default_answer(method, parts.path)
        if isinstance(answer, list):
            with lock:
                n = counters.get(key, 0)
                counters[key] = n + 1
            answer = answer[min(n, len(answer) - 1)]
        time.sleep(answer.get("delay", 0))
        try:
            self.send_response(answer.get("status", 200))
            for name, value in answer.get("headers", {}).items():
                self.send_header(name, value)
            if "stream" in answer:
                self.send_header("Content-Type", "text/event-stream")
                self.end_headers()
                for line in answer["stream"]:
                    if isinstance(line, dict) and "hex" in line:
                        data = bytes.fromhex(line["hex"])
                    else:
                        data = (line if isinstance(line, str) else json.dumps(line)).encode("utf-8")
                    self.wfile.write(data + b"\n")
                    self.wfile.flush()
                    time.sleep(answer.get("line_delay", 0))
                return
            payload = answer.get("body", "")
            raw = payload.encode("utf-8") if isinstance(payload, str) else json.dumps(payload).encode("utf-8")
            if "body_hex" in answer:
                raw = bytes.fromhex(answer["body_hex"])
            if "Content-Type" not in answer.get("headers", {}):
                self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(raw)))
            self.end_headers()
            self.wfile.write(raw)
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            pass
        if "exit" in answer:
            os._exit(answer["exit"])

    def do_GET(self):
        self.handle_any("GET")

    def do_POST(self):
        self.handle_any("POST")


def main():
    s = script()
    if args.env_dump:
        with open(args.env_dump, "w", encoding="utf-8") as f:
            json.dump({"env": dict(os.environ), "cwd": os.getcwd(), "pid": os.getpid(),
                       "stdout_is_log": True}, f)
    print("fake service: stdout", flush=True)
    print("fake service: stderr", file=sys.stderr, flush=True)
    if s.get("grandchild"):
        child = subprocess.Popen([sys.executable, "-c", "import time\nwhile True: time.sleep(1)"],
                                 start_new_session=True)
        with open(s["grandchild"], "w") as f:
            f.write(str(child.pid))
    if "exit" in s:
        sys.exit(s["exit"])
    if "signal" in s:
        os.kill(os.getpid(), s["signal"])
    time.sleep(s.get("start_delay", 0))
    if s.get("silent"):
        sock = socket.socket()
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        sock.bind(("127.0.0.1", args.port))
        sock.listen(16)
        while True:
            time.sleep(1)
    ThreadingHTTPServer.allow_reuse_address = True
    ThreadingHTTPServer.daemon_threads = True
    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    signal.signal(signal.SIGTERM, lambda *a: os._exit(0))
    server.serve_forever()


main()
