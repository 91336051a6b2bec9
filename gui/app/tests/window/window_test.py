#!/usr/bin/env python3
"""Window tests of the desktop application: the test build of Varno, run as a copy beside stub neighbours, driven
through its control socket (one JSON line each way), with the scriptable fake service or the real one.

  window_test.py --varno build/tests/Varno --scenario NAME [--docsvc build/varno_docsvc]
"""
import argparse
import ctypes
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import struct
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
FAKE = os.path.join(HERE, "..", "support", "fake_service.py")
PORT = 8756
# Python and WebKit start slowly on a loaded machine.
SLOW = float(os.environ.get("VARNO_WINDOW_TEST_PATIENCE", "1"))

parser = argparse.ArgumentParser()
parser.add_argument("--varno", required=True)
parser.add_argument("--scenario", required=True)
parser.add_argument("--docsvc", default="")
parser.add_argument("--private-network", action="store_true")
args = parser.parse_args()

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("HATA: " + what, flush=True)


def wait_for(predicate, seconds, what=""):
    deadline = time.time() + seconds * SLOW
    while time.time() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    if what:
        check(False, "zaman aşımı: " + what)
    return None


def port_open():
    try:
        with socket.create_connection(("127.0.0.1", PORT), timeout=0.5):
            return True
    except OSError:
        return False


class Sandbox:
    """A private folder with the program copy, its neighbours and per-user folders."""

    def __init__(self, runtime=True, agent=True, docsvc="fake"):
        self.dir = tempfile.mkdtemp(prefix="varno_window_")
        self.bin = os.path.join(self.dir, "bin")
        os.makedirs(self.bin)
        self.varno = os.path.join(self.bin, "Varno")
        shutil.copy2(args.varno, self.varno)
        self.root = os.path.join(self.dir, "root")
        if runtime:
            os.makedirs(os.path.join(self.root, "models", "onnx"))
        else:
            os.makedirs(self.root)
        self.script = os.path.join(self.dir, "fake_script.json")
        self.log = os.path.join(self.dir, "fake_requests.jsonl")
        self.agent_record = os.path.join(self.dir, "agent_started")
        self.set_script({})
        if agent:
            self.write_exec(os.path.join(self.bin, "varno-agent"),
                            f"#!/bin/sh\necho started >> '{self.agent_record}'\n")
        if docsvc == "fake":
            self.write_exec(os.path.join(self.bin, "varno_docsvc"),
                            f"#!/bin/sh\nexec python3 '{FAKE}' --script '{self.script}' --log '{self.log}'\n")
        elif docsvc:
            # A link, so the service still finds its libraries from its own folder.
            os.symlink(os.path.abspath(docsvc), os.path.join(self.bin, "varno_docsvc"))
        self.local = os.path.join(self.dir, "local")
        os.makedirs(self.local)
        self.data = os.path.join(self.local, "com.tavik.varno")
        self.control = os.path.join(self.dir, "control.sock")
        self.env = dict(os.environ)
        for key in ("VARNO_DOCSVC", "VARNO_ROOT", "VARNO_TEST_PAGE"):
            self.env.pop(key, None)
        self.env.update({
            "LOCALAPPDATA": self.local,
            "XDG_DATA_HOME": os.path.join(self.dir, "xdg-data"),
            "XDG_CONFIG_HOME": os.path.join(self.dir, "xdg-config"),
            "XDG_CACHE_HOME": os.path.join(self.dir, "xdg-cache"),
            "XDG_RUNTIME_DIR": os.path.join(self.dir, "xdg-runtime"),
            "TMPDIR": os.path.join(self.dir, "tmp"),
            "VARNO_ROOT": self.root,
            "VARNO_TEST_CONTROL": self.control,
            "WEBKIT_DISABLE_DMABUF_RENDERER": "1",
            "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
            "LIBGL_ALWAYS_SOFTWARE": "1",
            "NO_AT_BRIDGE": "1",
        })
        for key in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "TMPDIR"):
            os.makedirs(self.env[key], mode=0o700)
        self.processes = []

    @staticmethod
    def write_exec(path, text):
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, 0o755)

    def set_script(self, script):
        with open(self.script + ".tmp", "w") as f:
            json.dump(script, f)
        os.replace(self.script + ".tmp", self.script)

    def requests(self):
        try:
            with open(self.log, encoding="utf-8") as f:
                return [json.loads(line) for line in f if line.strip()]
        except OSError:
            return []

    def launch(self, extra_env=None):
        env = dict(self.env)
        env.update(extra_env or {})
        p = subprocess.Popen([self.varno], env=env, cwd=self.dir, start_new_session=True)
        self.processes.append(p)
        return p

    def close(self):
        for p in self.processes:
            if p.poll() is None:
                try:
                    os.killpg(p.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                p.wait()
        # Whatever the program started from this sandbox (fake services, agents) goes too, by process id.
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/cmdline" % entry, "rb") as f:
                    cmdline = f.read()
            except OSError:
                continue
            if self.dir.encode() in cmdline:
                try:
                    os.kill(int(entry), signal.SIGKILL)
                except ProcessLookupError:
                    pass
        shutil.rmtree(self.dir, ignore_errors=True)


class Control:
    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX)
        self.sock.connect(path)
        self.file = self.sock.makefile("rwb")

    def ask(self, request):
        self.file.write((json.dumps(request) + "\n").encode())
        self.file.flush()
        line = self.file.readline()
        if not line:
            raise RuntimeError("control socket closed")
        return json.loads(line)

    def close_window(self):
        # The window's close may end the program before the control thread writes its answer; a socket that
        # closes instead of answering is that end, which the caller checks through the exit code.
        try:
            return self.ask({"window": "close"})
        except (RuntimeError, ConnectionError):
            return None

    def js(self, body):
        answer = self.ask({"js": body})
        if "error" in answer:
            raise RuntimeError("js: " + answer["error"])
        return answer["ok"]

    def invoke(self, name, call_args=None):
        """The command's outcome through the page's bridge: {"ok": value} or {"error": text}."""
        return self.js("try { return {ok: await window.__VARNO_BRIDGE__.invoke(%s, %s)}; }"
                       " catch (e) { return {error: e}; }" % (json.dumps(name), json.dumps(call_args or {})))

    def events(self, name=None):
        events = self.js("return window.__events || [];")
        return [e for e in events if name is None or e["name"] == name]

    def state(self):
        return self.ask({"window": "state"})["ok"]


def connect(sandbox, process):
    def ready():
        if process.poll() is not None:
            return "ended"
        try:
            return Control(sandbox.control)
        except OSError:
            return None

    control = wait_for(ready, 60, "control socket")
    if control == "ended" or control is None:
        raise RuntimeError("Varno ended before its control socket was up")
    # The page is there once the bridge answers.
    wait_for(lambda: control.js("const v = document.getElementById('version'); return v ? v.textContent : null;") == "0.14.6", 60,
             "test page with app_version")
    return control


def png(width, height, pixel):
    """An RGB image of one colour, made here so the test carries no binary file."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    raw = (b"\x00" + pixel * width) * height
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def tiny_png():
    """A 2 x 1 red image."""
    return png(2, 1, b"\xff\x00\x00")


def health_script(status="idle", extra_routes=None):
    routes = {"GET /health": {"status": 200, "body": {"status": status, "pid": 0, "progress_seq": 0}}}
    routes.update(extra_routes or {})
    return {"routes": routes}


# ----------------------------------------------------------------------------------------------------------------

def scenario_startup_ready():
    sb = Sandbox()
    try:
        sb.set_script({})
        p = sb.launch()
        c = connect(sb, p)
        s = wait_for(lambda: (lambda st: st if st["visible"] else None)(c.state()), 30, "window visible")
        check(s["title"] == "Varno OCR", "title: %r" % s["title"])
        check(not s["decorated"], "the window has no decorations")
        check((s["width"], s["height"]) == (1320, 860), "size %sx%s" % (s["width"], s["height"]))
        # The native start frame stood in for the page until it loaded, and is gone now.
        check(s["start_frame"] is False, "start frame hidden once the page has loaded")
        check(s["uri"] == "varno://app/varno-test/index.html", "uri %r" % s["uri"])
        wait_for(lambda: c.events("runtime-status"), 30, "runtime-status")
        check([e["payload"] for e in c.events("runtime-status")][:1] ==
              [{"state": "ready", "pct": 100, "message": "Motor hazır"}], "ready payload")
        wait_for(lambda: os.path.exists(sb.agent_record), 30, "agent started")
        # The service is started ahead of need and answers commands.
        wait_for(port_open, 60, "service pre-started")
        status = c.invoke("job_status")
        check(status.get("ok", {}).get("status") == "idle", "job_status: %r" % status)
        check(c.invoke("Scan") == {"error": "Bilinmeyen komut: Scan"}, "unknown command")
        check(c.invoke("relayout", {"doc": "d", "page": 1.5, "orient": 0, "deskew": False}) ==
              {"error": 'Geçersiz argüman "page" (komut "relayout"): yanlış tür'}, "mistyped argument")
        # An analysis relays each record in order and answers with the result.
        sb.set_script(health_script(extra_routes={
            "POST /analyze": {"status": 200, "body": {"ok": True}},
            "GET /progress": {"status": 200, "stream": [
                ": " + "p" * 9000,
                'data: {"kind":"progress","i":1,"name":"a\\"</script>.pdf"}',
                'data: {"kind":"log","m":"x"}',
                'data: {"kind":"progress","i":2,"name":"ğ"}',
                'data: {"kind":"end"}']},
            "GET /analyze_result": {"status": 200, "body": {"pages": [], "status": "analyzed"}}}))
        job = {"input": "/in", "output": "/out", "useTrt": False, "dpi": 200, "useDigital": True,
               "zoneMode": "full"}
        result = c.invoke("analyze", job)
        check(result == {"ok": {"pages": [], "status": "analyzed"}}, "analyze: %r" % result)
        relayed = [e["payload"] for e in c.events("pipeline-progress")]
        check(relayed == [{"i": 1, "name": 'a"</script>.pdf'}, {"i": 2, "name": "ğ"}], "relayed: %r" % relayed)
        # A refused start: the service's own reason.
        refusal = '{"error": "Şu an başka bir iş çalışıyor."}'
        sb.set_script(health_script(extra_routes={"POST /analyze": {"status": 409, "body": refusal}}))
        result = c.invoke("analyze", job)
        check(result == {"error": "İş başlatılamadı: Şu an başka bir iş çalışıyor."}, "409: %r" % result)
        # reattach follows a running job.
        sb.set_script(health_script(extra_routes={
            "GET /progress": {"status": 200, "stream": ['data: {"kind":"progress","i":9}', 'data: {"kind":"end"}']},
            "GET /result": {"status": 200, "body": {"status": "recognized"}}}))
        result = c.invoke("reattach", {"from": 4, "resultPath": "/result"})
        check(result == {"ok": {"status": "recognized"}}, "reattach: %r" % result)
        check([r["query"] for r in sb.requests() if r["path"] == "/progress"][-1] == "from=4", "reattach from")
        # The update flag is taken once.
        with open(os.path.join(sb.data, "pending_update.flag"), "w") as f:
            f.write("0.14.7")
        check(c.invoke("take_update_intent") == {"ok": True}, "intent true")
        check(c.invoke("take_update_intent") == {"ok": False}, "intent false")
        # The page cannot leave the application's pages, nor open windows, nor fetch from the service.
        c.js("location.href = 'file:///etc/hostname'; return null;")
        time.sleep(1)
        check(c.state()["uri"] == "varno://app/varno-test/index.html", "navigation refused")
        fetched = c.js("try { await fetch('http://127.0.0.1:%d/health'); return 'yüklendi'; }"
                       " catch (e) { return 'engellendi'; }" % PORT)
        check(fetched == "engellendi", "fetch blocked by the policy: %r" % fetched)
        check(c.js("return window.open('varno://app/index.html') === null;"), "no new window")
        # The policy: previews from the service load as images; inline scripts do not run; inline styles apply.
        sb.set_script(health_script(extra_routes={"GET /page_img": {
            "status": 200, "body_hex": tiny_png().hex(), "headers": {"Content-Type": "image/png"}}}))
        loaded = c.js("const img = new Image(); img.src = 'http://127.0.0.1:%d/page_img?i=0';"
                      " document.body.appendChild(img);"
                      " return await new Promise((done) => { img.onload = () => done(img.naturalWidth);"
                      " img.onerror = () => done('hata'); });" % PORT)
        check(loaded == 2, "preview image from the service: %r" % loaded)
        inline = c.js("const s = document.createElement('script'); s.textContent = 'window.__inline = 1;';"
                      " document.body.appendChild(s); await new Promise((r) => setTimeout(r, 200));"
                      " return window.__inline === undefined;")
        check(inline, "inline script refused")
        styled = c.js("const d = document.createElement('div'); d.setAttribute('style', 'width: 37px');"
                      " document.body.appendChild(d); return d.getBoundingClientRect().width;")
        check(styled == 37, "inline style applied: %r" % styled)
        # Closing while idle: no question, the service is stopped, the program ends with 0.
        c.close_window()
        code = wait_for(lambda: p.poll() is not None, 10, "exit after close")
        check(p.returncode == 0, "exit code %r" % p.returncode)
        check(wait_for(lambda: not port_open(), 10, "service stopped"), "service gone after closing")
    finally:
        sb.close()


def scenario_startup_missing():
    sb = Sandbox(runtime=False, agent=False)
    try:
        p = sb.launch()
        c = connect(sb, p)
        wait_for(lambda: c.events("runtime-status"), 30, "runtime-status")
        check([e["payload"] for e in c.events("runtime-status")] ==
              [{"state": "missing", "pct": 0,
                "message": "Motor bileşenleri bulunamadı — kurulum eksik veya bozuk."}], "missing payload")
        check(c.invoke("runtime_present") == {"ok": False}, "runtime_present false")
        time.sleep(1.5)
        check(not sb.requests() and not port_open(), "no service started without a runtime")
        check(not os.path.exists(sb.agent_record), "no agent")
        c.close_window()
        wait_for(lambda: p.poll() is not None, 10, "exit after close")
        check(p.returncode == 0, "exit code %r" % p.returncode)
    finally:
        sb.close()


def scenario_second_launch():
    sb = Sandbox()
    wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        p = sb.launch()
        c = connect(sb, p)
        wait_for(lambda: c.events("runtime-status"), 30, "first runtime-status")
        time.sleep(1.5)  # past the start-up restore
        c.ask({"window": "iconify"})
        wait_for(lambda: c.state()["iconified"], 10, "iconified")
        with open(os.path.join(sb.data, "pending_update.flag"), "w") as f:
            f.write("0.14.7")
        second = sb.launch({"VARNO_TEST_CONTROL": os.path.join(sb.dir, "second.sock")})
        wait_for(lambda: second.poll() is not None, 60, "second launch ends")
        check(second.returncode == 0, "second launch exit code %r" % second.returncode)
        check(not os.path.exists(os.path.join(sb.dir, "second.sock")), "the second launch opened nothing")
        wait_for(lambda: not c.state()["iconified"], 10, "restored")
        wait_for(lambda: c.events("update-intent"), 10, "update-intent")
        check([e["payload"] for e in c.events("update-intent")] == [None], "update-intent payload")
        check(os.path.exists(os.path.join(sb.data, "pending_update.flag")), "flag left in place")
        wait_for(lambda: len(c.events("runtime-status")) >= 2, 30, "runtime-status again")
        check(p.poll() is None, "first instance still runs")
    finally:
        wm.kill()
        sb.close()


def scenario_close_busy():
    sb = Sandbox()
    try:
        sb.set_script(health_script("running"))
        p = sb.launch()
        c = connect(sb, p)
        wait_for(port_open, 60, "service up")
        c.close_window()
        dialog = wait_for(lambda: c.ask({"dialog": "read"})["ok"], 20, "close question")
        check(dialog == {"title": "Varno — iş sürüyor",
                         "text": "Şu anda bir belge işleniyor.\n\nProgramı kapatırsanız bu iş iptal edilir ve o ana "
                                 "kadar tamamlanan sayfalar dışındaki ilerleme kaybolur.\n\nYine de kapatılsın mı?",
                         "buttons": ["Hayır", "Evet"], "default": "Hayır", "modal": True}, "dialog: %r" % dialog)
        c.ask({"dialog": "no"})
        time.sleep(1)
        check(p.poll() is None and c.state()["visible"], "No keeps the window")
        check(port_open(), "No keeps the service")
        c.close_window()
        wait_for(lambda: c.ask({"dialog": "read"})["ok"], 20, "close question again")
        c.ask({"dialog": "yes"})
        wait_for(lambda: p.poll() is not None, 10, "exit after Yes")
        check(p.returncode == 0, "exit code %r" % p.returncode)
        check(wait_for(lambda: not port_open(), 10, "service stopped"), "service gone after Yes")
    finally:
        sb.close()


def scenario_real_service():
    sb = Sandbox(docsvc=args.docsvc)
    # The source tree is a runtime root: its models are the real ones.
    sb.env["VARNO_ROOT"] = os.path.abspath(os.path.join(HERE, "..", "..", "..", ".."))
    try:
        p = sb.launch({"VARNO_NO_WARMUP": "1"})
        c = connect(sb, p)
        wait_for(lambda: c.events("runtime-status"), 30, "runtime-status")
        check(c.events("runtime-status")[0]["payload"]["state"] == "ready", "ready")
        status = wait_for(lambda: (lambda r: r if "ok" in r else None)(c.invoke("job_status")), 120,
                          "real service answers job_status")
        check(status is not None and isinstance(status["ok"].get("pid"), int), "health: %r" % status)
        hardware = c.invoke("hardware")
        check(hardware.get("ok", {}).get("verdict") == "none", "hardware: %r" % hardware)
        pid = status["ok"]["pid"] if status else 0
        c.close_window()
        wait_for(lambda: p.poll() is not None, 10, "exit after close")
        check(p.returncode == 0, "exit code %r" % p.returncode)
        check(wait_for(lambda: not os.path.exists("/proc/%d" % pid) or
                       open("/proc/%d/stat" % pid).read().split(") ")[1].startswith("Z"), 10, "service gone"),
              "real service gone after closing")
    finally:
        sb.close()


def snapshot(folder):
    """Every file below the folder with its bytes, so a later look can tell whether anything changed."""
    files = {}
    for dirpath, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(dirpath, name)
            with open(path, "rb") as f:
                files[os.path.relpath(path, folder)] = f.read()
    return files


def make_read_only(folder):
    """Makes the folder unwritable for the service: a read-only bind mount in a mount namespace of this test (and
    so of the programs it starts) where the system allows one, else a folder without write permission. Returns the
    reason the service will give, or None when neither works (root ignores permissions)."""
    libc = ctypes.CDLL(None, use_errno=True)
    clone_newns = 0x00020000
    if os.geteuid() == 0 and libc.unshare(clone_newns) == 0:
        # Private first, so nothing done here reaches the machine's own mounts.
        steps = [["mount", "--make-rprivate", "/"], ["mount", "--bind", folder, folder],
                 ["mount", "-o", "remount,bind,ro", folder]]
        if all(subprocess.run(step, stderr=subprocess.DEVNULL).returncode == 0 for step in steps):
            return "salt okunur dosya sistemi"
    if os.geteuid() != 0:
        os.chmod(folder, 0o555)
        return "erişim izni yok"
    return None


def scenario_real_service_folders():
    """Bad input and output folders against the real service, and projects reopened after the window restarts."""
    sb, source, work, given = real_service_sandbox()
    empty = os.path.join(work, "bos")
    os.makedirs(empty)
    missing = os.path.join(work, "yok")
    out = os.path.join(work, "cikti")
    os.makedirs(out)
    read_only = os.path.join(work, "salt_okunur")
    os.makedirs(read_only)
    refused_write = make_read_only(read_only)
    canned = os.path.join(work, "canned.json")
    with open(canned, "w") as f:
        json.dump({"orient": 0, "pages": [{"w": 600, "h": 800, "score": 0.9, "text": "metin", "regions": []}]}, f)
    env = {"VARNO_NO_WARMUP": "1", "VARNO_CANNED": canned}
    scan_args = {"fileTypes": None, "useDedup": True, "dedupByteVerify": True}

    def job(input_folder, project):
        return {"input": input_folder, "output": os.path.join(out, project), "useTrt": False, "dpi": 200,
                "useDigital": True, "zoneMode": "full"}

    try:
        p = sb.launch(env)
        c = connect(sb, p)
        wait_for(lambda: "ok" in c.invoke("job_status"), 120, "real service answers job_status")

        # A missing input is an error at scan time, in the system's words; an empty one offers nothing.
        scanned = c.invoke("scan", dict(scan_args, input=missing))
        check(scanned == {"ok": {"error": "Girdi klasörü bulunamadı: " + missing}}, "scan of a missing folder: %r" % scanned)
        scanned = c.invoke("scan", dict(scan_args, input=empty)).get("ok", {})
        check(scanned.get("to_process") == 0 and scanned.get("files") == [], "scan of an empty folder: %r" % scanned)

        # A job that cannot start says why, without the service's JSON, and creates nothing.
        started = c.invoke("analyze", job(missing, "eksik"))
        check(started == {"error": "İş başlatılamadı: Girdi klasörü bulunamadı: " + missing}, "missing input: %r" % started)
        check(not os.path.exists(os.path.join(out, "eksik")), "no project folder for a refused job")
        if refused_write:
            target = os.path.join(read_only, "proje")
            started = c.invoke("process", dict(job(given, "x"), output=target))
            check(started == {"error": "İş başlatılamadı: Çıktı klasörüne yazılamıyor: %s (%s)" % (target, refused_write)},
                  "read-only output: %r" % started)

        # An analysed, a recognised and a quick project.
        analysed = c.invoke("analyze", job(given, "incelenen")).get("ok", {})
        check(analysed.get("status") == "done" and analysed.get("report_written") is True, "analysis: %r" % analysed)
        c.invoke("analyze", job(given, "taninan"))
        recognised = c.invoke("recognize", {"pages": [], "zoneMode": "full", "useTrt": False,
                                            "output": os.path.join(out, "taninan")}).get("ok", {})
        check(recognised.get("status") == "done", "recognition: %r" % recognised.get("status"))
        quick = c.invoke("process", job(given, "hizli")).get("ok", {})
        check(quick.get("status") == "done", "quick processing: %r" % quick.get("status"))

        # Nothing to process in an existing project: the job ends before it touches any of it.
        before = snapshot(os.path.join(out, "incelenen"))
        ended = c.invoke("analyze", job(empty, "incelenen")).get("ok", {})
        check(ended.get("status") == "error" and ended.get("error", "").startswith("İşlenecek belge yok"),
              "empty input into a project: %r" % ended)
        check(snapshot(os.path.join(out, "incelenen")) == before, "the existing project is left as it was")

        c.close_window()
        wait_for(lambda: p.poll() is not None, 10, "exit after close")
        wait_for(lambda: not port_open(), 10, "service stopped")

        # After a restart of the window the list offers the analysed and the recognised project for review and
        # says the quick one keeps no session.
        p = sb.launch(env)
        c = connect(sb, p)
        listed = wait_for(lambda: c.invoke("projects", {"root": out}).get("ok"), 120, "project list")
        entries = {e["name"]: e for e in (listed or {}).get("projects", [])}
        check(sorted(entries) == ["hizli", "incelenen", "taninan"], "projects: %r" % sorted(entries))
        for name, reopen, mode in (("incelenen", True, None), ("taninan", True, None), ("hizli", False, "fast")):
            entry = entries.get(name, {})
            check(entry.get("can_reopen") is reopen and entry.get("mode") == mode, "%s: %r" % (name, entry))
        for name, status in (("incelenen", "analyzed"), ("taninan", "recognized")):
            loaded = c.invoke("load_review", {"output": os.path.join(out, name)}).get("ok", {})
            check(loaded.get("found") is True and loaded.get("session_status") == status and loaded.get("pages"),
                  "reopen %s: %r" % (name, {k: v for k, v in loaded.items() if k != "pages"}))
        loaded = c.invoke("load_review", {"output": os.path.join(out, "hizli")})
        check(loaded == {"ok": {"found": False}}, "quick project: %r" % loaded)
        c.close_window()
        wait_for(lambda: p.poll() is not None, 10, "exit after close")
    finally:
        if refused_write == "salt okunur dosya sistemi":
            subprocess.run(["umount", read_only], stderr=subprocess.DEVNULL)
        sb.close()


def blank_png(width, height):
    """A near-white image of the given size: the phone photo of a page."""
    return png(width, height, b"\xeb\xeb\xeb")


def mixed_pdf(text):
    """A petition printed to PDF with a scanned deed pasted below its text: one page, a text layer and a picture,
    written here object by object so that the test carries no binary file."""
    pixels = bytes((i * 7) & 0xFF for i in range(64 * 64 * 3))
    content = ("BT /F1 12 Tf 72 740 Td (%s) Tj ET\nq 612 0 0 396 0 0 cm /Im1 Do Q\n" % text).encode()
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
        b"/Resources << /Font << /F1 5 0 R >> /XObject << /Im1 6 0 R >> >> >>",
        b"<< /Length %d >>\nstream\n%s\nendstream" % (len(content), content),
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        b"<< /Type /XObject /Subtype /Image /Width 64 /Height 64 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
        b"/Length %d >>\nstream\n%s\nendstream" % (len(pixels), pixels),
    ]
    out = b"%PDF-1.4\n"
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n%s\nendobj\n" % (number, body)
    table = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % offset for offset in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, table)
    return out


def real_service_sandbox():
    """A sandbox with the real service, the source tree as its runtime root and an input folder holding the
    petition of the samples; gives the sandbox, the source tree, the work folder and the input folder."""
    sb = Sandbox(docsvc=args.docsvc)
    source = os.path.abspath(os.path.join(HERE, "..", "..", "..", ".."))
    sb.env["VARNO_ROOT"] = source
    work = os.path.join(sb.dir, "is")
    given = os.path.join(work, "girdi")
    os.makedirs(given)
    shutil.copy2(os.path.join(source, "samples", "dilekce.pdf"), given)
    return sb, source, work, given


def scenario_real_service_corrections():
    """A recognised scan corrected after each road, the quick road's mixed page too, and a re-run of either road over a
    reviewed project cancelled."""
    sb, _, work, given = real_service_sandbox()
    with open(os.path.join(given, "foto.png"), "wb") as f:
        f.write(blank_png(600, 800))
    with open(os.path.join(given, "karma.pdf"), "wb") as f:
        f.write(mixed_pdf("Davacinin talebi uzerine dosya incelendi ve tapu kaydi eklendi."))
    out = os.path.join(work, "cikti")
    os.makedirs(out)
    canned = os.path.join(work, "canned.json")
    line = {"x": 40, "y": 60, "w": 300, "h": 30, "text": "Esas No: 2024/117", "score": 0.9}
    with open(canned, "w") as f:
        # Every recognition, in a job or of one page, reads the same photo of the same line.
        json.dump({"orient": 0, "pages": [{"w": 600, "h": 800, "score": 0.9, "text": line["text"],
                                           "regions": [line]}] * 20, "emb": ["Tapu No: 4711"] * 4}, f)
    env = {"VARNO_NO_WARMUP": "1", "VARNO_CANNED": canned}
    zone = {"type": "text", "label": "Metin", "x": 20, "y": 40, "w": 400, "h": 80}

    def job(project):
        return {"input": given, "output": os.path.join(out, project), "useTrt": False, "dpi": 200,
                "useDigital": True, "zoneMode": "full"}

    def scan_of(pages):
        return next((q for q in pages if q.get("doc") == "foto.png" and q.get("source") == "ocr"), None)

    def reprocess(page, road):
        done = c.invoke("reprocess_page", {"doc": page.get("key") or page["doc"], "page": page["page"],
                                           "zones": [zone], "zoneMode": "full", "useTrt": False})
        reply = done.get("ok", {})
        check(reply.get("mode") == "ocr" and reply.get("outputs_written") is True,
              "%s: the scan is recognised again: %r" % (road, done if "error" in done else reply.get("mode")))
        check((reply.get("page") or {}).get("text") == line["text"], "%s: its text: %r" % (road, reply.get("page")))

    try:
        p = sb.launch(env)
        c = connect(sb, p)
        wait_for(lambda: "ok" in c.invoke("job_status"), 120, "real service answers job_status")

        # The review road: analysed, recognised (the clean-up runs), then the scan corrected once more.
        c.invoke("analyze", job("incelenen"))
        recognised = c.invoke("recognize", {"pages": [], "zoneMode": "full", "useTrt": False,
                                            "output": os.path.join(out, "incelenen")}).get("ok", {})
        check(recognised.get("status") == "done", "recognition: %r" % recognised.get("status"))
        scan = scan_of(recognised.get("pages", []))
        check(scan is not None and isinstance(scan.get("zones"), list), "review road: a scan with zones: %r" % scan)
        if scan:
            reprocess(scan, "review road")

        # The quick road: the scan keeps its zones and its image for a later correction.
        quick = c.invoke("process", job("hizli")).get("ok", {})
        check(quick.get("status") == "done", "quick processing: %r" % quick.get("status"))
        scan = scan_of(quick.get("pages", []))
        check(scan is not None and isinstance(scan.get("zones"), list), "quick road: a scan with zones: %r" % scan)
        if scan:
            reprocess(scan, "quick road")
        # Its mixed page (a text layer and a pasted scan) opens as a scan does, with its zones on its page image, and
        # is done again.
        mixed = next((q for q in quick.get("pages", []) if q.get("doc") == "karma.pdf"), {})
        check(mixed.get("source") == "karma" and {z.get("type") for z in mixed.get("zones") or []} >= {"figure"} and
              mixed.get("img") and mixed.get("ocr_w", 0) > 0 and mixed.get("ocr_h", 0) > 0,
              "quick road: the mixed page with its zones: %r" % {k: mixed.get(k) for k in ("source", "zones", "ocr_w")})
        if mixed.get("zones"):
            done = c.invoke("reprocess_page", {"doc": mixed.get("key") or mixed["doc"], "page": mixed["page"],
                                               "zones": mixed["zones"], "zoneMode": "full", "useTrt": False})
            reply = done.get("ok", {})
            check(reply.get("mode") == "ocr" and "Davacinin talebi" in (reply.get("page") or {}).get("md", ""),
                  "quick road: the mixed page done again: %r" % (done if "error" in done else reply.get("mode")))

        # A quick re-run over the reviewed project, cancelled while it holds at a pause, gives the review back.
        reviewed = os.path.join(out, "incelenen")
        before = {name: data for name, data in snapshot(reviewed).items()
                  if name in ("Varno_Islem_Raporu.md", "varno_proje.json", ".varno_pages/_session.json")}
        for i in range(40):
            with open(os.path.join(given, "ek_%02d.png" % i), "wb") as f:
                f.write(blank_png(60, 40))
        # Then a new analysis over it, cancelled the same way: the first gave the folder back, so both start from
        # the same reviewed project.
        for command in ("process", "analyze"):
            c.js("window.__rerun = window.__VARNO_BRIDGE__.invoke(%s, %s).then((v) => ({ok: v}), (e) => ({error: e}));"
                 " return true;" % (json.dumps(command), json.dumps(job("incelenen"))))
            wait_for(lambda: c.invoke("job_status").get("ok", {}).get("status") == "running", 60, "the re-run runs")
            c.invoke("pause")
            wait_for(lambda: c.invoke("job_status").get("ok", {}).get("pause_ack") is True, 60, "the re-run holds")
            c.invoke("cancel")
            ended = c.js("return await window.__rerun;")
            check((ended or {}).get("ok", {}).get("status") == "cancelled",
                  "%s re-run: %r" % (command, (ended or {}).get("error")))
            after = {name: data for name, data in snapshot(reviewed).items() if name in before}
            check(after == before, "%s: session, report and record as they were: %r" % (command, sorted(
                name for name in before if after.get(name) != before[name])))
            check(not [n for n in os.listdir(reviewed) if n.startswith(".varno_pages_onceki_")],
                  "%s: no session left aside" % command)
            loaded = c.invoke("load_review", {"output": reviewed}).get("ok", {})
            check(loaded.get("found") is True and loaded.get("session_status") == "recognized",
                  "%s: the review opens again: %r" % (command, {k: v for k, v in loaded.items() if k != "pages"}))
        c.close_window()
        wait_for(lambda: p.poll() is not None, 10, "exit after close")
    finally:
        sb.close()


SCENARIOS = {
    "startup_ready": scenario_startup_ready,
    "startup_missing": scenario_startup_missing,
    "second_launch": scenario_second_launch,
    "close_busy": scenario_close_busy,
    "real_service": scenario_real_service,
    "real_service_folders": scenario_real_service_folders,
    "real_service_corrections": scenario_real_service_corrections,
}

if __name__ == "__main__":
    if not args.private_network and port_open():
        print("port %d is taken; the scenario needs it" % PORT)
        sys.exit(1)
    SCENARIOS[args.scenario]()
    if failures:
        print("%d failure(s) in %s" % (len(failures), args.scenario))
        sys.exit(1)
    print("ok: " + args.scenario)
