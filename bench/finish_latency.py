#!/usr/bin/env python3
"""Time from a finished download's final name appearing to the list saying Complete.

    python3 bench/finish_latency.py BUILD_DIR [SIZE_MIB ...]

Runs the real program (BUILD_DIR/ostrel) with a temporary home, serves generated files from
nginx on 127.0.0.1, hands each address to the program through its browser bridge and watches
the download folder and the state file every millisecond:

  name  the final name appears (the finish step linked it);
  saved the state file on disk says Complete for the download;
  part  the partial name (the second link) is gone.

It needs port 6800 and a display of its own: bench/run.sh starts it under unshare -n, xvfb-run
and dbus-run-session. Never a test: it only prints figures.
"""
import json, os, shutil, socket, subprocess, sys, tempfile, time, urllib.request

def free_port():
    s = socket.socket(); s.bind(("127.0.0.1", 0)); p = s.getsockname()[1]; s.close(); return p

def state_for(base_dir):
    return {
        "settings": {
            "base_dir": base_dir, "connections": 8, "max_at_once": 2, "watch_clipboard": False,
            "start_at_enabled": False, "start_at": "00:00", "stop_at_enabled": False, "stop_at": "00:00",
            "show_start_dialog": False, "add_to_queue_only": False, "show_complete_dialog": False,
            "language": "English",
        },
        "downloads": [], "next_id": 1,
    }

def wait(pred, limit):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        v = pred()
        if v: return v
        time.sleep(0.05)
    return None

def post_add(url):
    req = urllib.request.Request("http://127.0.0.1:6800/add", data=json.dumps({"url": url}).encode(),
                                 headers={"Origin": "chrome-extension://bench", "Content-Type": "application/json"})
    return urllib.request.urlopen(req, timeout=5).read()

def saved_status(path, name):
    try:
        with open(path, "rb") as f: st = json.load(f)
    except Exception:
        return None
    for d in st.get("downloads", []):
        if d.get("file_name") == name: return d.get("status")
    return None

def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    sizes = [int(s) for s in sys.argv[2:]] or [64, 512]
    rounds = int(os.environ.get("OSTREL_BENCH_ROUNDS", "3"))
    program = os.path.abspath(os.path.join(build, "ostrel"))
    work = tempfile.mkdtemp(prefix="ostrel-finish-")
    nginx = None
    prog = None
    try:
        www = os.path.join(work, "www"); os.makedirs(www)
        for mib in set(sizes):
            with open(os.path.join(www, f"file{mib}.bin"), "wb") as f:
                chunk = os.urandom(1 << 20)
                for _ in range(mib): f.write(chunk)
            # One address per round, so that each round's download gets its own final name.
            for r in range(rounds): os.symlink(f"file{mib}.bin", os.path.join(www, f"r{r}-file{mib}.bin"))
        os.makedirs(os.path.join(work, "nginx"))
        port = free_port()
        user = "user root root;" if os.getuid() == 0 else ""
        with open(os.path.join(work, "nginx", "nginx.conf"), "w") as f:
            f.write(f"""{user}
worker_processes 2; daemon off; pid {work}/nginx/nginx.pid; error_log {work}/nginx/error.log warn;
events {{ worker_connections 256; }}
http {{ access_log off; sendfile on; default_type application/octet-stream;
  client_body_temp_path {work}/nginx/b; proxy_temp_path {work}/nginx/p; fastcgi_temp_path {work}/nginx/f;
  uwsgi_temp_path {work}/nginx/u; scgi_temp_path {work}/nginx/s;
  server {{ listen 127.0.0.1:{port}; root {www}; }} }}
""")
        nginx = subprocess.Popen(["nginx", "-p", os.path.join(work, "nginx"), "-c", os.path.join(work, "nginx", "nginx.conf")])
        home = os.path.join(work, "home"); run = os.path.join(work, "run"); dl = os.path.join(work, "dl")
        os.makedirs(os.path.join(home, "OstrelDownloadManager")); os.makedirs(run, mode=0o700); os.makedirs(dl)
        state_path = os.path.join(home, "OstrelDownloadManager", "downloads.json")
        with open(state_path, "w") as f: json.dump(state_for(dl), f)
        env = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=run, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_DATA_HOME=os.path.join(home, ".local/share"))
        prog = subprocess.Popen([program], env=env, stderr=open(os.path.join(work, "stderr.txt"), "w"))
        if not wait(lambda: _config_ok(), 20):
            print("finish-latency: the program's bridge did not come up", file=sys.stderr); return 1
        print("finish-latency: size_mib download_s name_to_saved_complete_s name_to_partial_gone_s")
        for r, mib in [(r, m) for r in range(rounds) for m in sizes]:
            name = f"r{r}-file{mib}.bin"
            final = os.path.join(dl, name); part = final + ".part"
            t0 = time.monotonic()
            post_add(f"http://127.0.0.1:{port}/{name}")
            t_name = t_saved = t_gone = None
            end = t0 + 300
            while time.monotonic() < end and (t_saved is None or t_gone is None):
                now = time.monotonic()
                if t_name is None and os.path.exists(final): t_name = now
                if t_name is not None:
                    if t_saved is None and saved_status(state_path, name) == "Complete": t_saved = time.monotonic()
                    if t_gone is None and not os.path.exists(part): t_gone = time.monotonic()
                time.sleep(0.001)
            if os.environ.get("OSTREL_BENCH_TRACE"): print("TRACE %.3f name %s" % (t_name, name))
            if t_name is None or t_saved is None:
                print(f"finish-latency: {mib} MiB did not finish", file=sys.stderr); return 1
            print(f"finish-latency: {mib} {t_name - t0:.3f} {t_saved - t_name:.3f} "
                  f"{(t_gone - t_name) if t_gone else float('nan'):.3f}")
        return 0
    finally:
        if os.environ.get("OSTREL_BENCH_TRACE"):
            print(open(os.path.join(work, "stderr.txt")).read()[-20000:])
        for p in (prog, nginx):
            if p:
                p.terminate()
                try: p.wait(10)
                except Exception: p.kill()
        shutil.rmtree(work, ignore_errors=True)

def _config_ok():
    try:
        return urllib.request.urlopen("http://127.0.0.1:6800/config", timeout=1).status == 200
    except Exception:
        return False

if __name__ == "__main__":
    sys.exit(main())
