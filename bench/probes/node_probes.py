#!/usr/bin/env python3
"""Probes of a node under hostile load, printing figures (never asserting them).

  storm   an established client's round trip while N connections are opened as
          fast as possible on the client port; then checks that each of them
          is served (a message to itself comes back)
  unsent  N clients that never read, each sent distinct named messages until
          the node passes its bound on unsent bytes; peak RSS of the node, and
          whether the sender and a canary pair still work
  input   N clients that each send all but the last byte of a frame of the
          largest length (1 MiB), so that each holds an unfinished frame;
          peak RSS of the node, how many of them it closed, and whether a
          canary pair still works
  close   N idle clients, each with a name, close at once, half of them by
          FIN and half by RST (SO_LINGER 0), while a canary pair does round
          trips: the canary's longest round trip, and how long the node took
          to let go of all of them, for each N of --counts
  cost    the node's own instructions (valgrind's callgrind) for a named
          frame and for a pass of its loop: pairs of clients in lock step, a
          batch of frames in one write, its deliveries read before the next,
          so that every read holds one batch whatever the machine's speed

Runs build/default/console/ZorvikConsole from a copy in a temporary directory,
as a computer of its own with its own hosts file (unshare; root), on
127.0.0.1 only.
"""
import argparse, os, platform, resource, selectors, shutil, socket, struct, subprocess, sys, tempfile, time
import multiprocessing as mp

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def frame(*fields):
    payload = b"\0".join(fields)
    return str(len(payload)).encode() + b"\0" + payload


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


CONSOLE = os.path.join(ROOT, "build/default/console/ZorvikConsole")


def start_node(tmp, client_port, server_port, wrapper="", ready_seconds=4.0):
    exe = os.path.join(tmp, "ZorvikConsole")
    shutil.copy(CONSOLE, exe)
    with open(os.path.join(tmp, "ZorvikSrv.ini"), "w") as ini:
        ini.write(f"[Connection]\nClientPort={client_port}\nServerPort={server_port}\n")
    with open(os.path.join(tmp, "hosts"), "w") as hosts:
        hosts.write("127.0.1.9 probe\n")
    with open(os.path.join(tmp, "nsswitch.conf"), "w") as ns:
        ns.write("hosts: files\n")
    script = (f"hostname probe && mount --bind {tmp}/hosts /etc/hosts && "
              f"mount --bind {tmp}/nsswitch.conf /etc/nsswitch.conf && exec {wrapper} {exe}")
    node = subprocess.Popen(["unshare", "--uts", "--mount", "sh", "-c", script],
                            stderr=open(os.path.join(tmp, "stderr"), "w"))
    deadline = time.monotonic() + ready_seconds
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", client_port), timeout=1).close()
            return node
        except OSError:
            time.sleep(0.02)
    node.terminate(); node.wait(10)
    raise RuntimeError("node did not start")


def recv_frame(sock, timeout=5.0):
    sock.settimeout(timeout)
    data = b""
    while True:
        nul = data.find(b"\0")
        if nul >= 0:
            length = int(data[:nul])
            if len(data) >= nul + 1 + length:
                return data[: nul + 1 + length]
        chunk = sock.recv(65536)
        if not chunk:
            raise RuntimeError("connection closed")
        data += chunk


def registered(port, name):
    sock = socket.create_connection(("127.0.0.1", port))
    sock.sendall(frame(name.encode()))
    sock.sendall(frame(name.encode(), b"FORWARD", name.encode(), b"ready"))
    recv_frame(sock)
    return sock


def round_trips(port, stop_at, out):
    sock = registered(port, "canary")
    times = []
    while time.monotonic() < stop_at:
        start = time.monotonic()
        sock.sendall(frame(b"canary", b"FORWARD", b"canary", b"ping"))
        recv_frame(sock)
        times.append((time.monotonic() - start) * 1000)
        time.sleep(0.005)
    out.put(times)


def storm(port, count, out):
    sel = selectors.DefaultSelector()
    socks = []
    start = time.monotonic()
    for i in range(count):
        s = socket.socket()
        s.setblocking(False)
        s.connect_ex(("127.0.0.1", port))
        socks.append(s)
    opened = time.monotonic() - start
    # Each then registers and sends itself a message, which must come back.
    for i, s in enumerate(socks):
        sel.register(s, selectors.EVENT_WRITE, i)
    served, pending, buffers = 0, set(range(count)), {}
    deadline = time.monotonic() + 120
    while pending and time.monotonic() < deadline:
        for key, mask in sel.select(timeout=1):
            i, s = key.data, key.fileobj
            if mask & selectors.EVENT_WRITE:
                if s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR):
                    s.close(); socks[i] = socket.socket(); sel.unregister(s)
                    continue
                name = f"s{i}".encode()
                s.send(frame(name) + frame(name, b"FORWARD", name, b"x"))
                sel.modify(s, selectors.EVENT_READ, i)
            else:
                try:
                    data = s.recv(100)
                except OSError:
                    data = b""
                buffers[i] = buffers.get(i, b"") + data
                if buffers[i].endswith(b"FORWARD\0x") or not data:
                    sel.unregister(s)
                    pending.discard(i)
                    served += 1 if data else 0
    out.put((opened, served, time.monotonic() - start))
    for s in socks:
        s.close()


def run_storm(args):
    with tempfile.TemporaryDirectory() as tmp:
        cp, sp = free_port(), free_port()
        node = start_node(tmp, cp, sp)
        try:
            q = mp.Queue()
            stop_at = time.monotonic() + args.seconds
            rt = mp.Process(target=round_trips, args=(cp, stop_at, q)); rt.start()
            time.sleep(0.5)
            st = mp.Process(target=storm, args=(cp, args.count, q)); st.start()
            results = [q.get(timeout=180), q.get(timeout=180)]
            rt.join(); st.join()
            times = next(r for r in results if isinstance(r, list))
            opened, served, took = next(r for r in results if isinstance(r, tuple))
            times.sort()
            p99 = times[int(len(times) * 0.99) - 1] if times else float("nan")
            print(f"storm: {args.count} connections opened in {opened:.2f} s, "
                  f"{served} served in {took:.2f} s")
            print(f"canary round trip over {len(times)} probes: median {times[len(times)//2]:.2f} ms, "
                  f"p99 {p99:.2f} ms, max {times[-1]:.2f} ms (goal: under 50 ms)")
        finally:
            node.terminate(); node.wait(10)


def peak_rss_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def console_pid(wrapper_pid):
    # unshare forks sh, which execs the console.
    for _ in range(50):
        out = subprocess.run(["pgrep", "-P", str(wrapper_pid)], capture_output=True, text=True)
        kids = out.stdout.split()
        if kids:
            return int(kids[0])
        time.sleep(0.05)
    return wrapper_pid


def run_unsent(args):
    with tempfile.TemporaryDirectory() as tmp:
        cp, sp = free_port(), free_port()
        node = start_node(tmp, cp, sp)
        pid = console_pid(node.pid)
        try:
            slow = []
            for i in range(args.count):
                s = socket.socket()
                s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                s.connect(("127.0.0.1", cp))
                s.sendall(frame(f"slow{i}".encode()))
                slow.append(s)
            sender = registered(cp, "sender")
            carol = registered(cp, "carol")
            dave = registered(cp, "dave")
            sender.settimeout(120)
            body = b"m" * (64 * 1024 - 64)
            sent = 0
            start = time.monotonic()
            for rnd in range(args.rounds):
                batch = b"".join(frame(b"sender", b"FORWARD", f"slow{i}".encode(),
                                       str(rnd).encode() + body) for i in range(args.count))
                sender.sendall(batch)
                sent += len(batch)
                print(f"  round {rnd}: node RSS peak {peak_rss_kib(pid) / 1024:.0f} MiB", flush=True)
            sender.sendall(frame(b"sender", b"FORWARD", b"sender", b"done"))
            got = recv_frame(sender, 120)
            took = time.monotonic() - start
            carol.sendall(frame(b"carol", b"FORWARD", b"dave", b"canary"))
            canary = recv_frame(dave, 10)
            sender.sendall(frame(b"sender", b"FORWARD", b"dave", b"after"))
            after = recv_frame(dave, 10)
            closed = 0
            for s in slow:
                s.setblocking(False)
                try:
                    while True:
                        d = s.recv(1 << 20)
                        if not d:
                            closed += 1
                            break
                except BlockingIOError:
                    pass
                except OSError:
                    closed += 1
            rss = peak_rss_kib(pid)
            print(f"unsent: {args.count} clients that never read, {sent / 2**20:.0f} MiB of distinct "
                  f"named messages sent in {took:.1f} s")
            print(f"node peak RSS (VmHWM) {rss / 1024:.0f} MiB (goal: under 1024 + 64 MiB); "
                  f"{closed} of the non-reading clients closed by the node")
            print(f"sender's own message back: {got.endswith(b'done')}, canary carol->dave: "
                  f"{canary.endswith(b'canary')}, sender->dave afterwards: {after.endswith(b'after')}")
        finally:
            node.terminate(); node.wait(10)


def run_input(args):
    with tempfile.TemporaryDirectory() as tmp:
        cp, sp = free_port(), free_port()
        node = start_node(tmp, cp, sp)
        pid = console_pid(node.pid)
        holders = []
        try:
            carol = registered(cp, "carol")
            dave = registered(cp, "dave")
            body = b"u" * (1 << 20)
            base = peak_rss_kib(pid)
            start = time.monotonic()
            for i in range(args.count):
                # A payload of exactly 1 MiB, the largest, all of it sent but its last byte.
                fields = f"h{i}".encode() + b"\0FORWARD\0nobody\0"
                prefix = str(len(body)).encode() + b"\0" + fields
                unfinished = body[: len(body) - len(fields) - 1]
                s = socket.socket()
                s.settimeout(30)
                holders.append(s)
                try:
                    s.connect(("127.0.0.1", cp))
                    s.sendall(prefix)
                    s.sendall(unfinished)
                except OSError:
                    pass  # closed by the node while it sent: counted below
            took = time.monotonic() - start
            carol.sendall(frame(b"carol", b"FORWARD", b"dave", b"canary"))
            canary = recv_frame(dave, 30)
            # The kernel takes what is sent before the node reads it: wait
            # until the peak stands still for 2 s (60 s at most).
            rss, still, deadline = peak_rss_kib(pid), 0, time.monotonic() + 60
            while still < 4 and time.monotonic() < deadline:
                time.sleep(0.5)
                now = peak_rss_kib(pid)
                still = still + 1 if now == rss else 0
                rss = now
            closed = 0
            for s in holders:
                s.setblocking(False)
                try:
                    if s.recv(1 << 16) == b"":
                        closed += 1
                except BlockingIOError:
                    pass
                except OSError:
                    closed += 1
            print(f"input: {args.count} clients each holding an unfinished 1 MiB frame, "
                  f"sent in {took:.1f} s")
            print(f"node peak RSS (VmHWM) {rss / 1024:.0f} MiB, {base / 1024:.0f} MiB before "
                  f"(goal: at most 256 + 32 MiB); {closed} of the holders closed by the node")
            print(f"canary carol->dave: {canary.endswith(b'canary')}")
        finally:
            for s in holders:
                s.close()
            node.terminate(); node.wait(10)


def lock_step(port, pairs, batches, per):
    senders, receivers = [], []
    for i in range(pairs):
        r = socket.create_connection(("127.0.0.1", port)); r.sendall(frame(b"R%d" % i))
        receivers.append(r)
    for i in range(pairs):
        s = socket.create_connection(("127.0.0.1", port)); s.sendall(frame(b"S%d" % i))
        senders.append(s)
    for sock in senders + receivers:
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1); sock.settimeout(30)
    time.sleep(1)  # every name learned before the first batch
    for n in range(batches):
        i = n % pairs
        bodies = [b"%032d" % (n * per + k) for k in range(per)]
        senders[i].sendall(b"".join(frame(b"S%d" % i, b"FORWARD", b"R%d" % i, b) for b in bodies))
        want = b"".join(frame(b"FORWARD", b) for b in bodies)
        got = b""
        while len(got) < len(want):
            chunk = receivers[i].recv(65536)
            if not chunk:
                raise RuntimeError("the node closed a receiver")
            got += chunk
        if got != want:
            raise RuntimeError(f"batch {n}: the deliveries differ from what was sent")
    for sock in senders + receivers:
        sock.close()


def counted_instructions(batches, per, pairs):
    with tempfile.TemporaryDirectory() as tmp:
        cp, sp = free_port(), free_port()
        out = os.path.join(tmp, "callgrind.out")
        node = start_node(tmp, cp, sp, f"valgrind --tool=callgrind --callgrind-out-file={out}", 60)
        try:
            lock_step(cp, pairs, batches, per)
        finally:
            node.terminate(); node.wait(60)
        with open(out) as data:
            for line in data:
                if line.startswith(("summary:", "totals:")):
                    return int(line.split()[1])
    raise RuntimeError("callgrind wrote no total")


def run_cost(args):
    # Two runs that differ only in their count of batches: the start-up and
    # the clients' coming and going cancel out.
    def per_batch(per):
        few = counted_instructions(args.batches, per, args.pairs)
        many = counted_instructions(2 * args.batches, per, args.pairs)
        return (many - few) / args.batches
    frames = per_batch(args.per)
    single = per_batch(1)
    per_frame = (frames - single) / (args.per - 1)
    print(f"cost: {args.pairs} pairs, batches of {args.per} named frames with 32-byte bodies, "
          f"in lock step")
    print(f"  {per_frame:.0f} instructions a frame; {single - per_frame:.0f} a pass of the loop "
          f"besides its frames (one read, one write)")


def node_descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def canary_pair(port, go, stop, out):
    # Forked before the idle clients exist, so that it holds none of them.
    a, b = registered(port, "canA"), registered(port, "canB")
    go.wait(120)
    trips = []  # (start, milliseconds)
    deadline = time.monotonic() + 120
    while not stop.is_set() and time.monotonic() < deadline and len(trips) < 100000:
        start = time.monotonic()
        a.sendall(frame(b"canA", b"FORWARD", b"canB", b"ping"))
        recv_frame(b, 30)
        b.sendall(frame(b"canB", b"FORWARD", b"canA", b"pong"))
        recv_frame(a, 30)
        trips.append((start, (time.monotonic() - start) * 1000))
        time.sleep(0.002)
    out.put(trips)


def idle_clients(port, count):
    clients = []
    for i in range(count):
        s = socket.create_connection(("127.0.0.1", port), timeout=10)
        s.sendall(frame(b"idle%d" % i))
        clients.append(s)
    registered(port, "settled").close()  # the node has read the names before it
    return clients


def close_all(clients):
    # Every second one goes with a reset instead of a FIN.
    for i, s in enumerate(clients):
        if i % 2:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        s.close()


def mass_close(count):
    with tempfile.TemporaryDirectory() as tmp:
        cp, sp = free_port(), free_port()
        node = start_node(tmp, cp, sp)
        pid = console_pid(node.pid)
        go, stop, q = mp.Event(), mp.Event(), mp.Queue()
        canary = mp.Process(target=canary_pair, args=(cp, go, stop, q))
        try:
            canary.start()
            time.sleep(0.3)
            clients = idle_clients(cp, count)
            time.sleep(0.5)
            before = node_descriptors(pid) - count
            go.set()
            time.sleep(1.0)
            start = time.monotonic()
            close_all(clients)
            closed = time.monotonic() - start
            deadline = start + 60
            while node_descriptors(pid) > before and time.monotonic() < deadline:
                time.sleep(0.005)
            done = time.monotonic()
            left = node_descriptors(pid) - before
            time.sleep(0.5)
            stop.set()
            trips = q.get(timeout=60)
            canary.join(10)
        finally:
            if canary.is_alive():
                canary.terminate()
            node.terminate(); node.wait(10)
    during = sorted(ms for at, ms in trips if at <= done and at + ms / 1000 >= start)
    calm = [ms for at, ms in trips if at + ms / 1000 < start]
    return closed, done - start, left, during, calm


def run_close(args):
    resource.setrlimit(resource.RLIMIT_NOFILE, (resource.getrlimit(resource.RLIMIT_NOFILE)[1],) * 2)
    limit = resource.getrlimit(resource.RLIMIT_NOFILE)[0]
    if not all(0 < count <= limit - 100 for count in args.counts):
        sys.exit(f"close: each count must be from 1 to {limit - 100} (the open-file limit less 100)")
    print(f"close: idle named clients closed at once, half by FIN, half by RST; "
          f"open-file limit {resource.getrlimit(resource.RLIMIT_NOFILE)[0]}; load average "
          f"{os.getloadavg()[0]:.1f} on {os.cpu_count()} CPUs")
    for count in args.counts:
        closed, took, left, during, calm = mass_close(count)
        worst = during[-1] if during else float("nan")
        print(f"  {count:6d} clients: closed by the probe in {closed * 1000:.0f} ms, let go by the "
              f"node in {took * 1000:.0f} ms ({took / count * 1e6:.1f} us each"
              f"{f', {left} still held' if left > 0 else ''}); canary round trips meanwhile: "
              f"{len(during)}, max {worst:.1f} ms (goal: under 50 ms); before: max "
              f"{max(calm) if calm else float('nan'):.1f} ms", flush=True)


def main():
    global CONSOLE
    parser = argparse.ArgumentParser()
    parser.add_argument("--console", default=CONSOLE, help="the program to probe")
    sub = parser.add_subparsers(dest="probe", required=True)
    p = sub.add_parser("storm"); p.add_argument("--count", type=int, default=19000)
    p.add_argument("--seconds", type=float, default=12)
    p = sub.add_parser("unsent"); p.add_argument("--count", type=int, default=2000)
    p.add_argument("--rounds", type=int, default=12)
    p = sub.add_parser("input"); p.add_argument("--count", type=int, default=400)
    p = sub.add_parser("close")
    p.add_argument("--counts", type=int, nargs="+", default=[5000, 10000, 19000])
    p = sub.add_parser("cost"); p.add_argument("--pairs", type=int, default=100)
    p.add_argument("--batches", type=int, default=2000)
    p.add_argument("--per", type=int, default=57)
    args = parser.parse_args()
    CONSOLE = os.path.abspath(args.console)
    # The commit of the tree the program was built in, which may be another checkout.
    commit = subprocess.run(["git", "-C", os.path.dirname(CONSOLE), "describe", "--always",
                             "--dirty", "--abbrev=7"], capture_output=True, text=True).stdout.strip()
    print(f"machine: {platform.node()} {platform.machine()}, {os.cpu_count()} CPUs, "
          f"{os.path.relpath(CONSOLE, ROOT)}, commit {commit}")
    {"storm": run_storm, "unsent": run_unsent, "input": run_input,
     "close": run_close, "cost": run_cost}[args.probe](args)


if __name__ == "__main__":
    main()
