#!/usr/bin/env python3
"""Drives the test build of varno-agent as a user's session would see it.

Runs under its own D-Bus session and X server (dbus-run-session -- xvfb-run -a python3 THIS BUILD_DIR). A mocked
notification daemon records the notifications and invokes their actions; a mocked StatusNotifierWatcher receives
the tray icon, whose title and menu are read and clicked over D-Bus. The agent is a copy beside a stub "Varno" that
records each start; the manifest comes from the client library's HTTPS test server.
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import dbus
import dbus.mainloop.glib
import dbusmock

BUILD = sys.argv.pop(1) if len(sys.argv) > 1 else os.environ.get("VARNO_BUILD_DIR", "build")
TOAST_LINE = "Güncellemek için tıklayın veya tepsi simgesini kullanın (Varno açılır, ilerleme görünür)."


def wait_for(what, predicate, timeout=20.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError(f"beklenen olmadı: {what}")


class AgentSession(dbusmock.DBusTestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="varno_agent_")
        cls.processes = []
        cls.server_dir = os.path.join(cls.root, "sunucu")
        os.makedirs(cls.server_dir)
        server = subprocess.Popen([os.path.join(BUILD, "tests", "fake_release_server"), cls.server_dir],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        cls.processes.append(server)
        port = cls.port = int(server.stdout.readline().split()[1])
        with open(os.path.join(cls.server_dir, "fixtures.json"), encoding="utf-8") as f:
            fixtures = json.load(f)
        with open(os.path.join(cls.server_dir, "pubkey.b64"), encoding="utf-8") as f:
            pubkey = f.read().strip()

        cls.install = os.path.join(cls.root, "kurulum")
        os.makedirs(cls.install)
        cls.agent = os.path.join(cls.install, "varno-agent")
        shutil.copy2(os.path.join(BUILD, "tests", "varno-agent"), cls.agent)
        cls.launches = os.path.join(cls.root, "varno_baslatmalari.txt")
        with open(os.path.join(cls.install, "Varno"), "w", encoding="utf-8") as stub:
            # Records its start and keeps running, as the desktop application would.
            stub.write(f"#!/bin/sh\necho \"$$ $#\" >> '{cls.launches}'\nexec sleep 60\n")
        os.chmod(os.path.join(cls.install, "Varno"), 0o755)

        home = os.path.join(cls.root, "ev")
        cls.env = dict(os.environ)
        for name in ("VARNO_USAGE_URL", "VARNO_USAGE_PROJECT", "VARNO_USAGE_KEY"):
            cls.env.pop(name, None)
        cls.env.update({
            "HOME": home,
            "NO_AT_BRIDGE": "1",  # no accessibility bus in this session
            "XDG_DATA_HOME": os.path.join(home, "share"),
            "XDG_CONFIG_HOME": os.path.join(home, "config"),
            "LOCALAPPDATA": os.path.join(home, "local"),
            "VARNO_TEST_UPDATE_MANIFEST_URL": fixtures["manifest_good"]["url"],
            "VARNO_TEST_UPDATE_DOMAIN": "varno.test",
            "VARNO_TEST_UPDATE_PUBKEY": pubkey,
            "VARNO_TEST_CA_FILE": os.path.join(cls.server_dir, "ca.pem"),
            "VARNO_TEST_RESOLVE": f"updates.varno.test:{port}:127.0.0.1,dl.varno.test:{port}:127.0.0.1",
        })
        cls.data = os.path.join(home, "local", "com.tavik.varno")

        cls.notifier, cls.notifications = cls.spawn_server_template(
            "notification_daemon", {"capabilities": "body actions"}, stdout=subprocess.DEVNULL)
        cls.processes.append(cls.notifier)
        cls.watcher_process = cls.spawn_server("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                               "org.kde.StatusNotifierWatcher", stdout=subprocess.DEVNULL)
        cls.processes.append(cls.watcher_process)
        cls.watcher = dbus.SessionBus().get_object("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher")
        mock = dbus.Interface(cls.watcher, dbusmock.MOCK_IFACE)
        mock.AddMethod("org.kde.StatusNotifierWatcher", "RegisterStatusNotifierItem", "s", "", "")
        mock.AddMethod("org.kde.StatusNotifierWatcher", "RegisterStatusNotifierHost", "s", "", "")
        mock.AddProperties("org.kde.StatusNotifierWatcher", {
            "IsStatusNotifierHostRegistered": dbus.Boolean(True),
            "ProtocolVersion": dbus.Int32(0),
            "RegisteredStatusNotifierItems": dbus.Array([], signature="s"),
        })

    @classmethod
    def tearDownClass(cls):
        for line in cls.read_launches():
            try:
                os.killpg(int(line.split()[0]), signal.SIGKILL)
            except (ProcessLookupError, ValueError):
                pass
        for process in reversed(cls.processes):
            if process.poll() is None:
                process.kill()
            process.wait()
        shutil.rmtree(cls.root, ignore_errors=True)

    @classmethod
    def read_launches(cls):
        try:
            with open(cls.launches, encoding="utf-8") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def log(self):
        try:
            with open(os.path.join(self.data, "agent.log"), encoding="utf-8") as f:
                return [line.split("] ", 1)[1] for line in f.read().splitlines()]
        except FileNotFoundError:
            return []

    def flag(self):
        try:
            with open(os.path.join(self.data, "pending_update.flag"), "rb") as f:
                return f.read()
        except FileNotFoundError:
            return None

    def start_agent(self, *args):
        process = subprocess.Popen([self.agent, *args], env=self.env, cwd=self.root,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(process)
        return process

    def notify_calls(self):
        mock = dbus.Interface(self.notifications, dbusmock.MOCK_IFACE)
        return [call[2] for call in mock.GetCalls() if call[1] == "Notify"]

    def agent_bus_name(self, pid):
        """The agent's D-Bus connection (the one that answers: a library may hold another it never serves)."""
        bus = dbus.SessionBus()
        daemon = dbus.Interface(bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus"),
                                "org.freedesktop.DBus")
        for name in daemon.ListNames():
            if name.startswith(":"):
                try:
                    if daemon.GetConnectionUnixProcessID(name) == pid:
                        bus.call_blocking(name, "/", "org.freedesktop.DBus.Peer", "Ping", "", [], timeout=2)
                        return name
                except dbus.DBusException:
                    pass
        return None

    def tray(self, pid):
        """The agent's indicator: its title and its menu items (label → id)."""
        calls = dbus.Interface(self.watcher, dbusmock.MOCK_IFACE).GetCalls()
        paths = [str(call[2][0]) for call in calls if call[1] == "RegisterStatusNotifierItem"]
        if not paths:
            return None
        bus = dbus.SessionBus()
        item = bus.get_object(self.agent_bus_name(pid), paths[-1])
        props = dbus.Interface(item, "org.freedesktop.DBus.Properties")
        title = str(props.Get("org.kde.StatusNotifierItem", "Title"))
        menu = bus.get_object(self.agent_bus_name(pid), props.Get("org.kde.StatusNotifierItem", "Menu"))
        _, layout = dbus.Interface(menu, "com.canonical.dbusmenu").GetLayout(0, -1, dbus.Array([], signature="s"))
        items = [(str(child[1].get("label", "")), int(child[0])) for child in layout[2]]
        return title, items, dbus.Interface(menu, "com.canonical.dbusmenu")

    def test_agent_session(self):
        # A running agent finds the signed update at once and shows it.
        first = self.start_agent()
        wait_for("güncelleme bildirimi", lambda: self.notify_calls())
        log = self.log()
        self.assertTrue(log[0].startswith(f'=== ajan başlatılıyor (v0.14.6, exe=Some("{self.agent}")) ==='), log)
        autostart = os.path.join(self.env["XDG_CONFIG_HOME"], "autostart", "varno-agent.desktop")
        for line in ('autostart kaydı yazıldı (%s "Varno Agent")' % autostart, "telemetri kapalı",
                     "güncelleme bulundu: v0.15.0 (app_only=false; 200, manifest okundu)",
                     "toast + tray gösteriliyor (güncelleme v0.15.0)"):
            self.assertIn(line, log)
        app, replaces, icon, summary, body, actions, hints, _ = self.notify_calls()[0]
        self.assertEqual((app, replaces, summary), ("Varno", 0, "Varno güncellemesi"))
        self.assertEqual(body, "Yeni sürüm v0.15.0 mevcut.\n" + TOAST_LINE)
        self.assertEqual(list(actions), ["update", "Güncelle", "default", "Güncelle"])
        self.assertEqual(hints["desktop-entry"], "com.tavik.varno.agent")
        self.assertEqual(hints["image-path"], os.path.join(self.data, "toast_icon.png"))
        with open(os.path.join(self.env["XDG_CONFIG_HOME"], "autostart", "varno-agent.desktop"),
                  encoding="utf-8") as f:
            self.assertIn(f'Exec="{self.agent}"\n', f.read())
        with open(os.path.join(self.env["XDG_DATA_HOME"], "applications", "com.tavik.varno.agent.desktop"),
                  encoding="utf-8") as f:
            self.assertIn("Icon=" + os.path.join(self.data, "toast_icon.png") + "\n", f.read())

        # The tray: its title and three items in order.
        title, items, menu = wait_for("tepsi simgesi", lambda: self.tray(first.pid))
        self.assertEqual(title, "Varno — güncelleme hazır")
        self.assertEqual([label for label, _ in items], ["Varno'ı Aç", "Güncelle", "Çıkış"])
        ids = dict(items)

        # A second start leaves the first alone.
        second = self.start_agent()
        self.assertEqual(second.wait(timeout=20), 0)
        self.assertIn("başka ajan örneği zaten çalışıyor (mutex) → bu kopya çıkıyor", self.log())
        self.assertIsNone(first.poll())

        # The sample notification beside a running agent, with its button but no effect.
        sample = self.start_agent("--test-toast")
        self.assertEqual(sample.wait(timeout=20), 0)
        sample_call = self.notify_calls()[-1]
        self.assertEqual(sample_call[4], "Yeni sürüm v0.9.11 mevcut.\n" + TOAST_LINE)
        self.assertEqual(list(sample_call[5]), ["update", "Güncelle"])

        # The notification's button and its body both ask for the update.
        emitter = dbus.Interface(self.notifications, dbusmock.MOCK_IFACE)
        for action in ("update", "default"):
            started = len(self.read_launches())
            emitter.EmitSignal("org.freedesktop.Notifications", "ActionInvoked", "us", [dbus.UInt32(1), action])
            wait_for(f"{action} → Varno", lambda: len(self.read_launches()) == started + 1)
            self.assertEqual(self.flag(), b"0.15.0")
            os.remove(os.path.join(self.data, "pending_update.flag"))
            self.assertEqual(self.read_launches()[-1].split()[1], "0", "Varno starts without arguments")
        self.assertEqual(self.log().count("GUI güncelleme akışı tetikleniyor (v0.15.0)"), 2)

        # Tray items: open without a flag, update with one.
        started = len(self.read_launches())
        menu.Event(ids["Varno'ı Aç"], "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(0))
        wait_for("aç → Varno", lambda: len(self.read_launches()) == started + 1)
        self.assertIsNone(self.flag())
        menu.Event(ids["Güncelle"], "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(0))
        wait_for("güncelle → Varno", lambda: len(self.read_launches()) == started + 2)
        self.assertEqual(self.flag(), b"0.15.0")

        # "Çıkış" ends the agent with status 0; the application it launched keeps running.
        menu.Event(ids["Çıkış"], "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(0))
        self.assertEqual(first.wait(timeout=20), 0)
        running = int(self.read_launches()[-1].split()[0])
        os.kill(running, 0)

        # A new agent starts as the single instance: the running application holds no lock of the old one.
        # It also sends its opening usage report, here to the test server, which has no such route.
        before = len(self.log())
        key = "AIzaTESTKEY-gizli-0123456789abcdefghijk"
        self.env.update({"VARNO_USAGE_URL": f"https://updates.varno.test:{self.port}", "VARNO_USAGE_PROJECT": "p",
                         "VARNO_USAGE_KEY": key})
        third = self.start_agent()
        wait_for("yeni ajan hazır", lambda: any(line.startswith("olay döngüsü hazır") for line in self.log()[before:]))
        self.assertNotIn("başka ajan örneği zaten çalışıyor (mutex) → bu kopya çıkıyor", self.log()[before:])
        wait_for("açılış raporu", lambda: "telemetri açılış raporu HATA: HTTP 404 bulunamadı" in self.log()[before:])
        with open(os.path.join(self.data, "agent.log"), encoding="utf-8") as f:
            self.assertNotIn(key, f.read())
        third.terminate()
        third.wait(timeout=20)


if __name__ == "__main__":
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    unittest.main(verbosity=2)
