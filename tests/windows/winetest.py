"""What the tests under Wine share: a copy of the prepared Wine prefix, free
loopback ports, client frames, a virtual display with a tray host on it, and
OCR of what is on it."""
import os
import random
import re
import socket
import subprocess
import tempfile
import time

WINE64 = os.environ.get("ZORVIK_WINE64", "/usr/lib/wine/wine64")
TOOL_TIMEOUT = 60
# Walks of the window tree tried before a failure counts (see window_tree).
TREE_ATTEMPTS = 5


def copy_prefix(prefix):
    """Copies $ZORVIK_WINE_PREFIX to PREFIX: the system files are only read, so
    hard links do for them; the registry is written, so it is copied."""
    source = os.environ["ZORVIK_WINE_PREFIX"]
    os.mkdir(prefix)
    subprocess.run(["cp", "-al", os.path.join(source, "drive_c"), prefix], check=True)
    for name in ("dosdevices", "system.reg", "user.reg", "userdef.reg", ".update-timestamp"):
        subprocess.run(["cp", "-a", os.path.join(source, name), prefix], check=True)


def _ephemeral_low():
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as ports:
            return int(ports.read().split()[0])
    except (OSError, ValueError, IndexError):
        return 32768


# The ports this process has claimed.
_CLAIMED = set()


def _claim(port):
    """Makes the port this run's, as tests/support/Ports.cpp does: a file named
    after it, created exclusively in $ZORVIK_TEST_PORTS, which every process
    of the run shares; False when a process of the run has it already."""
    if port in _CLAIMED:
        return False
    _CLAIMED.add(port)
    directory = os.environ.get("ZORVIK_TEST_PORTS")
    if not directory:
        return True
    os.makedirs(directory, exist_ok=True)
    try:
        os.close(os.open(os.path.join(directory, str(port)), os.O_CREAT | os.O_EXCL | os.O_WRONLY))
        return True
    except FileExistsError:
        return False


def _bindable(port):
    """Whether a program binding without SO_REUSEADDR, as a Windows program
    does, could listen on the port: connections lingering there in TIME_WAIT
    make it fail."""
    with socket.socket() as probe:
        try:
            probe.bind(("127.0.0.1", port))
            return True
        except OSError:
            return False


def free_ports(count):
    """COUNT ports no process of this run was given before, below the
    kernel's range for the local ports of outgoing connections."""
    end = _ephemeral_low()
    first = max(1024, end - 16384)
    start = random.randrange(first, end)
    ports = []
    for step in range(end - first):
        port = first + (start - first + step) % (end - first)
        if _claim(port) and _bindable(port):
            ports.append(port)
            if len(ports) == count:
                return ports
    raise RuntimeError("no free port left to claim for this test run")


def frame(*fields):
    payload = b"\0".join(fields)
    return str(len(payload)).encode() + b"\0" + payload


def receive_exactly(sock, size, timeout=10):
    sock.settimeout(timeout)
    data = b""
    while len(data) < size:
        chunk = sock.recv(size - len(data))
        if not chunk:
            break
        data += chunk
    return data


def connect(port, seconds=20):
    deadline = time.monotonic() + seconds
    while True:
        try:
            return socket.create_connection(("127.0.0.1", port), timeout=5)
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.1)


class Desktop:
    """Xvfb on a display of its own, with trayer as its system-tray host."""
    WIDTH, HEIGHT = 640, 480

    def __init__(self, log_dir):
        self.log_dir = log_dir
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", "1", "-screen", "0", f"{self.WIDTH}x{self.HEIGHT}x24",
             "-nolisten", "tcp", "-noreset"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        number = self.xvfb.stdout.readline().strip().decode()
        assert number, "Xvfb did not start"
        self.display = ":" + number
        self.trayer = None
        self.trayer_starts = 0

    def env(self, **more):
        return dict(os.environ, DISPLAY=self.display, **more)

    def tool(self, *argv, check=True):
        return subprocess.run(list(argv), env=self.env(), capture_output=True, text=True,
                              timeout=TOOL_TIMEOUT, check=check).stdout

    def start_tray_host(self):
        self.trayer_starts += 1
        log = open(os.path.join(self.log_dir, f"trayer-{self.trayer_starts}.log"), "wb")
        self.trayer = subprocess.Popen(
            ["trayer", "--SetDockType", "true", "--edge", "bottom", "--align", "left",
             "--height", "26"], env=self.env(), stdout=log, stderr=log)
        log.close()
        self.wait_for(lambda: self.panel() is not None, "trayer's panel")

    def kill_tray_host(self):
        if self.trayer:
            self.trayer.kill()
            self.trayer.wait()
            self.trayer = None
        self.wait_for(lambda: self.panel() is None, "the end of trayer's panel")

    def close(self):
        if self.trayer:
            self.trayer.kill()
            self.trayer.wait()
        self.xvfb.kill()
        self.xvfb.wait()

    def windows(self):
        """(id, name, class pair, x, y, width, height, depth) of every window,
        parents before children; x and y are absolute."""
        found = []
        line_re = re.compile(r'^( *)0x([0-9a-f]+) (.*?): \((.*)\)\s+(\d+)x(\d+)\S*\s+\+?(-?\d+)\+?(-?\d+)\s*$')
        for line in self.window_tree().splitlines():
            m = line_re.match(line)
            if m:
                found.append((int(m[2], 16), m[3], m[4], int(m[7]), int(m[8]), int(m[5]),
                              int(m[6]), len(m[1])))
        return found

    def window_tree(self):
        """xwininfo's tree of every window. A window that goes while xwininfo
        walks the tree makes it fail (BadWindow): a few walks are tried."""
        for attempt in range(TREE_ATTEMPTS):
            walk = subprocess.run(["xwininfo", "-root", "-tree"], env=self.env(),
                                  capture_output=True, text=True, timeout=TOOL_TIMEOUT)
            if walk.returncode == 0:
                return walk.stdout
            time.sleep(0.1)
        raise AssertionError(f"xwininfo failed {TREE_ATTEMPTS} times: {walk.stderr.strip()}")

    def panel(self):
        for window in self.windows():
            if window[2] == '"panel" "trayer"':
                return window
        return None

    def docked_icons(self, program_class):
        """The windows of PROGRAM_CLASS inside trayer's panel."""
        icons, inside, depth = [], False, 0
        for window in self.windows():
            if window[2] == '"panel" "trayer"':
                inside, depth = True, window[7]
                continue
            if inside and window[7] <= depth:
                inside = False
            if inside and program_class in window[2]:
                icons.append(window)
        return icons

    def viewable(self, window_id):
        info = self.tool("xwininfo", "-id", str(window_id), check=False)
        return "Map State: IsViewable" in info

    def shown_windows(self, program_class, exclude_names=()):
        """The viewable top-level windows of PROGRAM_CLASS, but those named in
        EXCLUDE_NAMES."""
        return [w for w in self.windows() if w[7] == 5 and program_class in w[2]
                and w[1].strip('"') not in exclude_names and self.viewable(w[0])]

    def wait_for(self, condition, what, seconds=30):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            value = condition()
            if value:
                return value
            time.sleep(0.2)
        raise AssertionError(f"no {what} within {seconds} s")

    def screenshot(self, path):
        self.tool("import", "-silent", "-window", "root", path)

    def read_text(self, image, path, area):
        """The words OCR reads in AREA (x, y, width, height) of IMAGE, with
        their boxes in screen coordinates: [(text, x, y, width, height)].
        Small screen fonts read best three times larger, in grey, without the
        window's frame and with a white margin."""
        scale, margin, frame = 3, 40, 2
        x, y, width, height = area
        subprocess.run(
            ["convert", image, "-crop", f"{width}x{height}+{x}+{y}", "+repage", "-shave",
             f"{frame}x{frame}", "-colorspace", "Gray", "-resize", f"{scale * 100}%",
             "-bordercolor", "white", "-border", str(margin), path], check=True,
            timeout=TOOL_TIMEOUT)
        tsv = subprocess.run(["tesseract", path, "-", "--psm", "6", "tsv"],
                             env=dict(os.environ, OMP_THREAD_LIMIT="1"), capture_output=True,
                             text=True, timeout=TOOL_TIMEOUT, check=True).stdout
        words = []
        for row in tsv.splitlines()[1:]:
            f = row.split("\t")
            if len(f) < 12 or f[0] != "5" or not f[11].strip():
                continue
            words.append((f[11], x + frame + (int(f[6]) - margin) // scale,
                          y + frame + (int(f[7]) - margin) // scale, int(f[8]) // scale,
                          int(f[9]) // scale))
        return words


def lines(words):
    """The words grouped into lines, top to bottom, each line's words left to
    right and joined by spaces."""
    rows = []
    for word in sorted(words, key=lambda w: (w[2] + w[4] // 2, w[1])):
        middle = word[2] + word[4] // 2
        if rows and abs(rows[-1][0] - middle) <= 6:
            rows[-1][1].append(word)
        else:
            rows.append((middle, [word]))
    return [" ".join(w[0] for w in sorted(row, key=lambda w: w[1])) for _, row in rows]


def temp_dir(prefix):
    return tempfile.mkdtemp(prefix=prefix, dir=os.environ.get("TMPDIR"))
