#!/usr/bin/env python3
"""Does ZorvikSrv.exe under Wine dock its icon into a real X tray host, with
its tooltip and menu, relay a client's traffic, come back after the tray host
restarts, end with status 0 and every connection closed on "Shut down
server", and show a failed start in an error box while the rest runs?

Runs on a virtual display (Xvfb) with trayer as its tray host, in a Wine
prefix of its own (a copy of $ZORVIK_WINE_PREFIX); screenshots of every step
go to BUILD_DIR/tests/windows/artifacts.

    ZORVIK_WINE_PREFIX=... tray_test.py BUILD_DIR    (build/windows-x64)
"""
import os
import shutil
import socket
import subprocess
import sys
import time
import unittest

import winetest
from winetest import connect, frame, receive_exactly

BUILD = None
ICON_CLASS = '"explorer.exe" "explorer.exe"'  # Wine's shell docks the icons
MENU_IMAGES = 36  # pixels, from the menu's left edge to its items' text
PROGRAM_CLASS = '"zorviksrv.exe" "zorviksrv.exe"'
TIMEOUT = 60


class TrayProgram:
    """ZorvikSrv.exe in a folder of its own with its ini, on the desktop."""

    def __init__(self, work, desktop, name, ini):
        self.dir = os.path.join(work, name)
        os.mkdir(self.dir)
        self.exe = os.path.join(self.dir, "ZorvikSrv.exe")
        shutil.copy(os.path.join(BUILD, "tray/win32/ZorvikSrv.exe"), self.exe)
        with open(os.path.join(self.dir, "ZorvikSrv.ini"), "w") as f:
            f.write(ini)
        self.log = open(os.path.join(self.dir, "wine-stderr.txt"), "wb")
        self.process = subprocess.Popen([winetest.WINE64, self.exe], env=desktop.env(
            WINEPREFIX=os.environ["WINEPREFIX"], WINEDEBUG="-all"), stdout=self.log,
            stderr=self.log)

    def end(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.log.close()


class TrayOnWine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = winetest.temp_dir("zorvik-tray-")
        prefix = os.path.join(cls.work, "prefix")
        winetest.copy_prefix(prefix)
        os.environ["WINEPREFIX"] = prefix
        cls.artifacts = os.path.join(BUILD, "tests/windows/artifacts")
        os.makedirs(cls.artifacts, exist_ok=True)
        cls.desktop = winetest.Desktop(cls.work)
        cls.desktop.start_tray_host()
        cls.client_port, cls.server_port = winetest.free_ports(2)
        cls.tray = TrayProgram(cls.work, cls.desktop, "Zorvik Server",
                               f"[Connection]\nClientPort={cls.client_port}\n"
                               f"ServerPort={cls.server_port}\n")
        cls.others = []

    @classmethod
    def tearDownClass(cls):
        try:
            for program in [cls.tray, *cls.others]:
                program.end()
            subprocess.run(["wineserver", "-k"], env=dict(os.environ), timeout=TIMEOUT)
            subprocess.run(["wineserver", "-w"], env=dict(os.environ), timeout=TIMEOUT)
        finally:
            cls.desktop.close()
            shutil.rmtree(cls.work, ignore_errors=True)

    def icon(self):
        return self.desktop.wait_for(lambda: self.desktop.docked_icons(ICON_CLASS),
                                     "docked icon")[0]

    def shot(self, name):
        path = os.path.join(self.artifacts, name + ".png")
        self.desktop.screenshot(path)
        return path

    def read_window(self, name, window, wanted, tries=5):
        """Screenshots and reads WINDOW's area until every text of WANTED is
        one of its lines; its words, in screen coordinates. WINDOW may be a
        function that finds the window anew for every try, for one that
        the shell may still be moving."""
        found = []
        for _ in range(tries):
            area = (window() if callable(window) else window)[3:7]
            image = self.shot(name)
            words = self.desktop.read_text(image, os.path.join(self.work, name + "-ocr.png"),
                                           area)
            found = winetest.lines(words)
            if all(any(text in line for line in found) for text in wanted):
                return words
            time.sleep(0.5)
        self.fail(f"{name}: read {found}, not all of {wanted}")

    def point_at(self, x, y):
        self.desktop.tool("xdotool", "mousemove", str(x), str(y))

    def click(self, x, y, button):
        self.desktop.tool("xdotool", "mousemove", str(x), str(y), "click", str(button))

    def click_word(self, words, text):
        word = [w for w in words if w[0] == text][0]
        self.click(word[1] + word[3] // 2, word[2] + word[4] // 2, 1)

    def menus(self):
        return self.desktop.shown_windows(PROGRAM_CLASS, ("FrmMain", "ZorvikSrv"))

    def open_menu(self, name):
        """Right-clicks the icon; the menu's words once it reads fully."""
        icon = self.icon()
        self.click(icon[3] + icon[5] // 2, icon[4] + icon[6] // 2, 3)
        menu = self.desktop.wait_for(self.menus, "menu window")[0]
        # Its text only: the images left of it would read as letters.
        text = (*menu[:3], menu[3] + MENU_IMAGES, menu[4], menu[5] - MENU_IMAGES, menu[6])
        return self.read_window(name, text, ["Zorvik server v.0.03", "Shut down server"])

    def close_menu(self, words):
        # The first item has no action: choosing it only closes the menu.
        self.click_word(words, "Zorvik")
        self.desktop.wait_for(lambda: not self.menus(), "end of the menu")

    def test_1_the_icon_docks_with_its_tooltip(self):
        icon = self.icon()
        panel = self.desktop.panel()
        self.assertGreaterEqual(icon[4], panel[4], "the icon is not in the panel")
        self.point_at(300, 200)
        self.point_at(icon[3] + icon[5] // 2, icon[4] + icon[6] // 2)
        # Wine's shell draws the tooltip in a window of its own, and may
        # still be placing it when it is first seen.
        def tip():
            return self.desktop.wait_for(lambda: self.desktop.shown_windows(ICON_CLASS),
                                         "tooltip")[0]
        self.read_window("tray-tooltip", tip, ["Zorvik Server v.03"])
        self.point_at(300, 200)

    def test_2_its_menu_holds_the_server_item_a_separator_and_shut_down(self):
        words = self.open_menu("tray-menu")
        rows = winetest.lines(words)
        self.assertEqual(len(rows), 2, f"menu lines: {rows}")
        self.assertIn("Zorvik server v.0.03", rows[0])
        self.assertIn("Shut down server", rows[1])
        server = [w for w in words if w[0] == "Zorvik"][0]
        shut = [w for w in words if w[0] == "Shut"][0]
        # The separator's few pixels lie between the two lines.
        self.assertGreater(shut[2] - (server[2] + server[4]), 8, "no room for a separator")
        self.close_menu(words)
        self.assertIsNone(self.tray.process.poll(), "the first item ended the program")

    def test_3_a_client_exchange_flows_through_the_client_port(self):
        bob, alice = connect(self.client_port), connect(self.client_port)
        with bob, alice:
            bob.sendall(frame(b"bob"))
            # What alice sends herself comes back once everything before it is handled.
            alice.sendall(frame(b"alice") + frame(b"alice", b"FORWARD", b"alice", b"me"))
            self.assertEqual(receive_exactly(alice, 13), frame(b"FORWARD", b"me"))
            body = bytes(range(1, 256)) * 40  # every byte but NUL, 10 kB
            alice.sendall(frame(b"alice", b"FORWARD", b"bob", body))
            expected = frame(b"FORWARD", body)
            self.assertEqual(receive_exactly(bob, len(expected)), expected)
            bob.sendall(frame(b"bob", b"FORWARD", b"*", b"all"))
            self.assertEqual(receive_exactly(alice, 14), frame(b"FORWARD", b"all"))
            self.assertEqual(receive_exactly(bob, 14), frame(b"FORWARD", b"all"))

    def test_4_the_icon_comes_back_when_the_tray_host_restarts(self):
        self.icon()
        try:
            self.desktop.kill_tray_host()
        finally:
            # The tests after this one need a tray host, whatever happened here.
            self.desktop.start_tray_host()
        self.close_menu(self.open_menu("tray-menu-after-restart"))

    def shell_restarted(self):
        """Broadcasts the shell's "taskbar created anew"; returns once every
        window has handled it."""
        sent = subprocess.run([winetest.WINE64, os.path.join(BUILD, "tests/windows/ShellRestart.exe")],
                              env=self.desktop.env(WINEDEBUG="-all"), capture_output=True,
                              text=True, timeout=TIMEOUT)
        self.assertEqual(sent.returncode, 0, sent.stdout + sent.stderr)

    def test_4b_the_taskbar_created_message_adds_the_icon_anew(self):
        before = self.icon()[0]
        self.shell_restarted()
        # Removed and added again: Wine's shell docks it in a new window.
        self.desktop.wait_for(
            lambda: [w for w in self.desktop.docked_icons(ICON_CLASS) if w[0] != before],
            "icon added anew")
        self.close_menu(self.open_menu("tray-menu-after-taskbar-created"))

    def shut_down(self, program, name):
        self.click_word(self.open_menu(name), "Shut")
        self.assertEqual(program.process.wait(timeout=TIMEOUT), 0)

    def test_5_shut_down_server_closes_every_connection_and_ends_with_status_0(self):
        clients = [connect(self.client_port) for _ in range(2)]
        peer = connect(self.server_port)
        try:
            clients[0].sendall(frame(b"carol") + frame(b"carol", b"FORWARD", b"carol", b"me"))
            self.assertEqual(receive_exactly(clients[0], 13), frame(b"FORWARD", b"me"))
            self.shut_down(self.tray, "tray-shut-down")
            for sock in [*clients, peer]:
                self.assertEqual(receive_exactly(sock, 1), b"", "a connection is still open")
        finally:
            for sock in [*clients, peer]:
                sock.close()
        for port in (self.client_port, self.server_port):
            with self.assertRaises(ConnectionRefusedError, msg=f"port {port} still listens"):
                socket.create_connection(("127.0.0.1", port), timeout=5).close()
        self.desktop.wait_for(lambda: not self.desktop.docked_icons(ICON_CLASS),
                              "end of the docked icon")

    def test_6_a_port_taken_shows_one_error_box_and_the_rest_runs(self):
        client_port, server_port = winetest.free_ports(2)
        holder = socket.socket()
        holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        holder.bind(("0.0.0.0", server_port))
        holder.listen()
        with holder:
            program = TrayProgram(self.work, self.desktop, "Port taken",
                                  f"[Connection]\nClientPort={client_port}\n"
                                  f"ServerPort={server_port}\n")
            self.others.append(program)
            box = self.desktop.wait_for(
                lambda: self.desktop.shown_windows(PROGRAM_CLASS, ("FrmMain",)), "error box")
            self.assertEqual(len(box), 1, f"error boxes: {box}")
            self.assertEqual(box[0][1], '"ZorvikSrv"', "the box's title")
            self.read_window("tray-error-box", box[0], [f"cannot listen on port {server_port}"])
            # The client listener opened before the failure and relays.
            with connect(client_port) as dave:
                dave.sendall(frame(b"dave") + frame(b"dave", b"FORWARD", b"dave", b"up"))
                self.assertEqual(receive_exactly(dave, 13), frame(b"FORWARD", b"up"))
            # A failed start leaves the shell's message unregistered: the icon
            # stays as it is and is not added anew.
            before = self.icon()[0]
            self.shell_restarted()
            self.assertEqual([w[0] for w in self.desktop.docked_icons(ICON_CLASS)], [before])
            # The box does not hold the program: "Shut down server" still ends it.
            self.shut_down(program, "tray-shut-down-with-box")


if __name__ == "__main__":
    BUILD = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
