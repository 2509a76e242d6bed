#!/usr/bin/env python3
"""Multiview fan-out benchmark: the application's server (mv_our_server) and the reference epoll
server (mv_ref_server) serve the same 1280x720 JPEG at 30 fps, one after the other in the same run,
to N viewers of mv_load. Prints a Markdown table for bench/README.md.

  python3 bench/multiview/run.py <build-dir> [--seconds 10] [--warmup 2] [--viewers 1,10,100,300]
"""
import argparse, json, os, socket, subprocess, sys, tempfile, time

ap = argparse.ArgumentParser()
ap.add_argument("build")
ap.add_argument("--seconds", type=float, default=10)
ap.add_argument("--warmup", type=float, default=2)
ap.add_argument("--viewers", default="1,10,100,300")
args = ap.parse_args()
bench = os.path.join(args.build, "bench", "multiview")
tick = os.sysconf("SC_CLK_TCK")


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    p = s.getsockname()[1]
    s.close()
    return p


def cpu_s(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / tick


def rss_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def wait_port(port, timeout=10):
    end = time.time() + timeout
    while time.time() < end:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
            return True
        except OSError:
            time.sleep(0.05)
    return False


work = tempfile.mkdtemp(prefix="mv-bench-")
jpeg = os.path.join(work, "frame.jpg")
# A textured picture, so the frame's size is that of a real multiview rather than of flat tiles.
subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=1", "-frames:v", "1",
                "-q:v", "4", jpeg], check=True)
size_kb = os.path.getsize(jpeg) / 1024

rows = []
for n in [int(x) for x in args.viewers.split(",")]:
    for name, exe in (("reference (epoll, writev)", "mv_ref_server"), ("Quorvix MultiviewServer", "mv_our_server")):
        port = free_port()
        total = args.seconds + args.warmup + 5
        server = subprocess.Popen([os.path.join(bench, exe), "--port", str(port), "--jpeg", jpeg, "--fps", "30",
                                   "--seconds", str(total)])
        if not wait_port(port):
            sys.exit(f"{exe} did not listen")
        idle_rss = rss_mb(server.pid)
        load = subprocess.Popen([os.path.join(bench, "mv_load"), "--port", str(port), "--viewers", str(n),
                                 "--seconds", str(args.seconds), "--warmup", str(args.warmup)],
                                stdout=subprocess.PIPE, text=True)
        time.sleep(args.warmup)
        c0 = cpu_s(server.pid)
        time.sleep(args.seconds)
        c1 = cpu_s(server.pid)
        rss = rss_mb(server.pid)
        out, _ = load.communicate(timeout=60)
        server.kill()
        server.wait()
        r = json.loads(out)
        r.update(server=name, cpu=(c1 - c0) / args.seconds, rss=rss, rssGrowth=rss - idle_rss)
        rows.append(r)
        print(json.dumps(r), file=sys.stderr)

print(f"Frame: 1280x720 JPEG of {size_kb:.0f} KiB, 30 fps; {args.seconds:g} s measured after {args.warmup:g} s warm-up.\n")
print("| viewers | server | fps/viewer min | fps/viewer median | server CPU s/s | RSS MiB (growth) | delay median ms | delay p99 ms |")
print("|---:|---|---:|---:|---:|---:|---:|---:|")
for r in rows:
    print(f"| {r['viewers']} | {r['server']} | {r['fpsMin']:.1f} | {r['fpsMedian']:.1f} | {r['cpu']:.3f} | "
          f"{r['rss']:.1f} (+{r['rssGrowth']:.1f}) | {r['delayMedianMs']:.1f} | {r['delayP99Ms']:.1f} |")
