#!/usr/bin/env python3
"""Does ZorvikService.exe install, start, pause, continue, stop and uninstall on
Wine's Service Control Manager, and log its failures to the event log?

Runs in a Wine prefix of its own (a copy of $ZORVIK_WINE_PREFIX) that is
removed at the end, after the service has been uninstalled, so a failed test
leaves no auto-start service behind. Wine ends its services when the last
program in the prefix that is not a service ends, so a holder program runs
for the whole test; it started the prefix's wineserver with the eventlog
debug channel on, which is where Wine's event log writes (its stderr).

    ZORVIK_WINE_PREFIX=... service_test.py BUILD_DIR    (build/windows-x64)
"""
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

import winetest
from winetest import connect, frame, free_ports, receive_exactly

WINE = "wine"
NAME = "ZorvikService"
BUILD = None
TIMEOUT = 60


class ServiceOnWine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="zorvik-service-")
        prefix = os.path.join(cls.work, "prefix")
        winetest.copy_prefix(prefix)
        cls.env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all")
        cls.program_dir = os.path.join(cls.work, "Zorvik Server")  # a path with a space
        os.mkdir(cls.program_dir)
        cls.program = os.path.join(cls.program_dir, "ZorvikService.exe")
        shutil.copy(os.path.join(BUILD, "service/windows/ZorvikService.exe"), cls.program)
        cls.control = os.path.join(BUILD, "tests/windows/ServiceControl.exe")
        cls.client_port, cls.server_port = free_ports(2)
        with open(os.path.join(cls.program_dir, "ZorvikSrv.ini"), "w") as ini:
            ini.write(f"[Connection]\nClientPort={cls.client_port}\nServerPort={cls.server_port}\n")
        cls.artifacts = os.path.join(BUILD, "tests/windows/artifacts")
        os.makedirs(cls.artifacts, exist_ok=True)
        # A display for the message boxes, before Wine's desktop starts.
        cls.xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "800x600x24"],
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        display = cls.xvfb.stdout.readline().strip().decode()
        assert display, "Xvfb did not start"
        cls.env["DISPLAY"] = ":" + display
        cls.log_path = os.path.join(cls.work, "wine-stderr.txt")
        cls.log = open(cls.log_path, "wb")
        cls.holder = subprocess.Popen(
            [WINE, cls.control, "hold"], stdout=subprocess.PIPE, stderr=cls.log,
            env=dict(cls.env, WINEDEBUG="-all,+eventlog"))
        assert cls.holder.stdout.readline().strip() == b"holding"
        installed = cls.wine(cls.program, "-INSTALL", "-SILENT")
        assert installed.returncode == 0, installed

    @classmethod
    def tearDownClass(cls):
        try:
            # Only while it is there: a failed uninstall would wait in its error box.
            if "SERVICE_NAME: ZorvikService" in cls.wine("sc", "query", NAME).stdout:
                cls.wine("net", "stop", NAME)
                cls.wine(cls.program, "-UNINSTALL", "-SILENT")
        finally:
            cls.holder.kill()
            cls.holder.wait()
            subprocess.run(["wineserver", "-k"], env=cls.env)
            subprocess.run(["wineserver", "-w"], env=cls.env, timeout=TIMEOUT)
            cls.log.close()
            cls.xvfb.kill()
            cls.xvfb.wait()
            shutil.rmtree(cls.work, ignore_errors=True)

    @classmethod
    def wine(cls, *args, debug="-all"):
        return subprocess.run([WINE, *args], env=dict(cls.env, WINEDEBUG=debug),
                              capture_output=True, text=True, timeout=TIMEOUT)

    def state(self):
        return self.wine(self.control, NAME, "state").stdout.strip()

    def wait_state(self, wanted, seconds=20):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if self.state() == wanted:
                return
            time.sleep(0.2)
        self.fail(f"the service is {self.state()}, not {wanted}")

    def event_log(self):
        with open(self.log_path, "rb") as log:
            return log.read().decode(errors="replace")

    def test_1_installed_it_is_listed_and_stopped(self):
        query = self.wine("sc", "query", NAME)
        self.assertIn("SERVICE_NAME: ZorvikService", query.stdout)
        self.assertIn("STOPPED", query.stdout)

    def test_1b_installing_again_fails_in_an_error_box(self):
        again = subprocess.Popen([WINE, self.program, "-INSTALL", "-SILENT"], env=self.env,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            found = subprocess.run(["xdotool", "search", "--sync", "--name", "^ZorvikService$"],
                                   env=self.env, capture_output=True, text=True, timeout=30)
            window = found.stdout.split()[0]
            time.sleep(1)  # drawn
            shot = os.path.join(self.artifacts, "install-error-box.png")
            subprocess.run(["import", "-window", "root", shot], env=self.env, check=True,
                           timeout=30)
            self.assertIsNone(again.poll(), "the program did not wait for its box")
            # OCR reads the box alone, enlarged, far better than the whole screen.
            box = os.path.join(self.artifacts, "install-error-box-alone.png")
            subprocess.run(["import", "-window", window, "-resize", "300%", box], env=self.env,
                           check=True, timeout=30)
            text = subprocess.run(["tesseract", box, "stdout"], capture_output=True, text=True,
                                  timeout=60).stdout
            self.assertIn("Service failed to install", " ".join(text.split()))
            # No window manager here: focus the box directly, then press OK.
            subprocess.run(["xdotool", "windowfocus", "--sync", window, "key", "Return"],
                           env=self.env, timeout=30)
            self.assertEqual(again.wait(timeout=30), 1)
        finally:
            if again.poll() is None:
                again.kill()
                again.wait()

    def test_2_started_it_relays_waits_while_paused_and_stops_closing_everyone(self):
        started = self.wine("net", "start", NAME)
        self.assertEqual(started.returncode, 0, started.stdout + started.stderr)
        self.wait_state("RUNNING")
        bob, alice = connect(self.client_port), connect(self.client_port)
        bob.sendall(frame(b"bob"))
        # What alice sends herself comes back once everything before it is handled.
        alice.sendall(frame(b"alice") + frame(b"alice", b"FORWARD", b"alice", b"me"))
        self.assertEqual(receive_exactly(alice, 13), frame(b"FORWARD", b"me"))
        alice.sendall(frame(b"alice", b"FORWARD", b"bob", b"hi"))
        self.assertEqual(receive_exactly(bob, 13), frame(b"FORWARD", b"hi"))

        self.assertEqual(self.wine(self.control, NAME, "pause").returncode, 0)
        self.wait_state("PAUSED")
        alice.sendall(frame(b"alice", b"FORWARD", b"bob", b"h1"))
        alice.sendall(frame(b"alice", b"FORWARD", b"bob", b"h2"))
        bob.settimeout(1.5)
        with self.assertRaises(socket.timeout, msg="a paused service delivered"):
            bob.recv(100)

        self.assertEqual(self.wine(self.control, NAME, "continue").returncode, 0)
        self.wait_state("RUNNING")
        self.assertEqual(receive_exactly(bob, 26),
                         frame(b"FORWARD", b"h1") + frame(b"FORWARD", b"h2"))

        stopped = self.wine("net", "stop", NAME)
        self.assertEqual(stopped.returncode, 0, stopped.stdout + stopped.stderr)
        self.wait_state("STOPPED")
        self.assertEqual(receive_exactly(bob, 1, timeout=10), b"", "bob is still connected")
        self.assertEqual(receive_exactly(alice, 1, timeout=10), b"", "alice is still connected")

    def test_3_a_failed_start_is_logged_and_the_service_stops(self):
        holder = socket.socket()
        holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        holder.bind(("0.0.0.0", self.client_port))
        holder.listen()
        try:
            self.wine("net", "start", NAME)
            self.wait_state("STOPPED")
        finally:
            holder.close()
        self.assertRegex(self.event_log(),
                         r'err:eventlog:ReportEventW L"Service failed on start: cannot listen on '
                         rf'port {self.client_port}: ')

    def test_4_started_without_the_scm_it_says_so(self):
        # A program's own event-log entries show on its own eventlog channel.
        bare = self.wine(self.program, debug="-all,+eventlog")
        self.assertEqual(bare.returncode, 1)
        self.assertIn("ZorvikService: not started by the Service Control Manager", bare.stderr)
        self.assertIn('err:eventlog:ReportEventW L"not started by the Service Control Manager',
                      bare.stderr)

    def test_5_uninstalled_it_is_gone(self):
        removed = self.wine(self.program, "/uninstall", "/silent")
        self.assertEqual(removed.returncode, 0, removed.stdout + removed.stderr)
        self.assertNotIn("SERVICE_NAME: ZorvikService", self.wine("sc", "query", NAME).stdout)
        self.assertIn("OpenService", self.state())


if __name__ == "__main__":
    BUILD = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
