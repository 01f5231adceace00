#!/usr/bin/env python3
"""Export speed and memory of velloquin2d-cli beside Pencil2D's, in one run on one scene.

  bench_export_peer.py BUILD_BIN WORK [--frames N ...] [--peer-scene SCRIPT]

Writes the peer scene (240 frames, 4 layers, 1920 x 1080 by default; one scene per frame count)
with make_peer_scene.py into WORK, then times, one after another:
  - the PNG sequence: `pencil2d scene.pclx -o x.png` and `velloquin2d-cli render scene OUTDIR
    --background`;
  - the MP4: `pencil2d scene.pclx -o x.mp4` and `velloquin2d-cli export scene x.mp4`.
Each program's own peak resident memory (VmHWM; FFmpeg, a child of both, not counted) is
sampled from /proc while it runs. Every export is checked against the scene with
make_peer_scene.py --verify. Prints one table row per export; exit status 1 on a failed check.
"""
import argparse, os, shutil, subprocess, sys, time

HERE = os.path.dirname(os.path.abspath(__file__))


def peak_run(command, env=None):
    """Wall seconds and the process's own peak resident MB."""
    start = time.monotonic()
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
    peak = 0
    while process.poll() is None:
        try:
            with open("/proc/%d/status" % process.pid) as status:
                for line in status:
                    if line.startswith("VmHWM:"):
                        peak = max(peak, int(line.split()[1]))
        except OSError:
            pass
        time.sleep(0.02)
    error = process.stderr.read().decode(errors="replace")
    if process.returncode != 0:
        sys.exit("%s failed (%d):\n%s" % (" ".join(command), process.returncode, error[-2000:]))
    return time.monotonic() - start, peak / 1024


def verify(script, scene, export):
    return subprocess.run([sys.executable, script, scene, "--verify", export],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("bin", help="folder holding velloquin2d-cli")
    ap.add_argument("work", help="scratch folder for scenes and exports")
    ap.add_argument("--frames", type=int, action="append")
    ap.add_argument("--peer-scene", default=os.path.join(HERE, "..", "..", "shared", "bench",
                                                         "make_peer_scene.py"))
    a = ap.parse_args()
    cli = os.path.join(a.bin, "velloquin2d-cli")
    peer = shutil.which("pencil2d")
    if not peer:
        sys.exit("pencil2d is not installed (Debian package pencil2d)")
    offscreen = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    rows, checks = [], []
    for frames in a.frames or [240]:
        scene = os.path.join(a.work, "scene%d" % frames)
        if not os.path.exists(os.path.join(scene, "scene.velloquin2d")):
            subprocess.run([sys.executable, a.peer_scene, scene, "--frames", str(frames)], check=True,
                           stdout=subprocess.DEVNULL)
        ours, theirs = os.path.join(scene, "scene.velloquin2d"), os.path.join(scene, "scene.pclx")
        for kind in ("png", "mp4"):
            out = os.path.join(scene, "out_" + kind)
            shutil.rmtree(out, ignore_errors=True)
            os.makedirs(os.path.join(out, "peer"))
            os.makedirs(os.path.join(out, "ours"))
            peer_target = os.path.join(out, "peer", "x." + kind)
            peer_time, peer_peak = peak_run([peer, theirs, "-o", peer_target], offscreen)
            if kind == "png":
                our_time, our_peak = peak_run([cli, "render", ours, os.path.join(out, "ours"),
                                               "--background"])
                # The checker reads Pencil2D's numbering, x0001.png ...
                for index in range(1, frames + 1):
                    os.symlink("frame_%06d.png" % index,
                               os.path.join(out, "ours", "x%04d.png" % index))
                our_target = os.path.join(out, "ours", "x.png")
            else:
                our_target = os.path.join(out, "ours", "x.mp4")
                our_time, our_peak = peak_run([cli, "export", ours, our_target])
            checks += [verify(a.peer_scene, scene, peer_target),
                       verify(a.peer_scene, scene, our_target)]
            rows.append((frames, kind, our_time, peer_time, our_peak, peer_peak, checks[-1]))
    print("| frames | export | velloquin2d-cli | Pencil2D | speed-up | our peak | Pencil2D peak "
          "| our output checked |")
    print("|---|---|---|---|---|---|---|---|")
    for frames, kind, ot, pt, om, pm, ok in rows:
        print("| %d | %s | %.1f s | %.1f s | %.2f x | %.0f MB | %.0f MB | %s |"
              % (frames, kind.upper(), ot, pt, pt / ot, om, pm, "yes" if ok else "NO"))
    sys.exit(0 if all(checks) else 1)


if __name__ == "__main__":
    main()
