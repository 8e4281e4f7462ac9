#!/usr/bin/env python3
"""Start-up benchmark: Lark (P) against a bare WebKitGTK program (B) and
Chromium in app mode (C), interleaved, each round in a rotated order.

For each launch: the time from starting the program to the document's first
frame (the probe reports the wall-clock time of the first frame after
DOMContentLoaded to this process over 127.0.0.1; Lark's page sends it through
the shell's request facility, as its content policy allows), then, after the program has sat idle, its memory as
PSS summed over every process it started. This process is a child subreaper,
so helpers that detach (web and network processes, Chromium's zygotes) stay
our descendants and are counted.

Run inside scripts/with-desktop.sh:
  bash scripts/with-desktop.sh python3 bench/startup/run.py --build build
"""

import argparse
import ctypes
import http.server
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

PR_SET_CHILD_SUBREAPER = 36


class Probe(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def make_handler(state, dist):
    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def _frame(self):
            if self.path.startswith('/frame'):
                with state['lock']:
                    if state['frame'] is None:
                        state['frame'] = time.monotonic()
                        query = urllib.parse.urlsplit(self.path).query
                        state['marks'] = {k: v[0] for k, v in urllib.parse.parse_qs(query).items()}
                        state['event'].set()
                self.send_response(204)
                self.send_header('Access-Control-Allow-Origin', '*')
                self.end_headers()
                return True
            return False

        def do_POST(self):
            if not self._frame():
                self.send_response(404)
                self.end_headers()

        def do_GET(self):
            if self._frame():
                return
            # C: the same document from 127.0.0.1, with the shell's fallbacks
            # (unknown paths give the host page).
            path = self.path.split('?', 1)[0].split('#', 1)[0]
            if path.endswith('/'):
                path = path[:-1]
            if path == '':
                path = '/index.html'
            full = os.path.normpath(os.path.join(dist, path.lstrip('/')))
            if not full.startswith(dist) or not os.path.isfile(full):
                full = os.path.join(dist, 'index.html')
            types = {'.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.webp': 'image/webp',
                     '.svg': 'image/svg+xml', '.png': 'image/png'}
            ctype = types.get(os.path.splitext(full)[1], 'application/octet-stream')
            with open(full, 'rb') as f:
                body = f.read()
            self.send_response(200)
            self.send_header('Content-Type', ctype)
            self.send_header('Content-Length', str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    return Handler


def descendants(root):
    """Every live process whose parent chain reaches `root`."""
    parents = {}
    for d in os.listdir('/proc'):
        if not d.isdigit():
            continue
        try:
            with open(f'/proc/{d}/stat') as f:
                stat = f.read()
            ppid = int(stat[stat.rindex(')') + 2:].split()[1])
            parents[int(d)] = ppid
        except (OSError, ValueError):
            continue
    out = []
    for pid in parents:
        p = pid
        seen = 0
        while p in parents and p != root and seen < 64:
            p = parents[p]
            seen += 1
        if p == root and pid != root:
            out.append(pid)
    return out


def pss_kib(pid):
    try:
        with open(f'/proc/{pid}/smaps_rollup') as f:
            for line in f:
                if line.startswith('Pss:'):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def end_all():
    """Ends every descendant and reaps them."""
    me = os.getpid()
    for _ in range(50):
        pids = descendants(me)
        if not pids:
            break
        for p in pids:
            try:
                os.kill(p, signal.SIGKILL)
            except OSError:
                pass
        time.sleep(0.05)
        try:
            while os.waitpid(-1, os.WNOHANG)[0] > 0:
                pass
        except ChildProcessError:
            pass


def wait_bus_free(name, timeout=10):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        out = subprocess.run(['gdbus', 'call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path',
                              '/org/freedesktop/DBus', '--method', 'org.freedesktop.DBus.NameHasOwner', name],
                             capture_output=True, text=True).stdout
        if 'false' in out:
            return
        time.sleep(0.05)


def comm(pid):
    try:
        with open(f'/proc/{pid}/comm') as f:
            return f.read().strip()
    except OSError:
        return '?'


def run_once(kind, cmd, env, state, idle_s, timeout_s):
    with state['lock']:
        state['frame'] = None
        state['marks'] = {}
        state['event'].clear()
    wall0 = time.time() * 1000.0
    proc = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    ok = state['event'].wait(timeout_s)
    phases = page_phases(state['marks'], wall0) if ok else {}
    # The frame's own time, on the page's clock: how the report travels (a
    # fetch, or the shell's request facility) does not count.
    start_ms = phases['nav'] + phases['frame'] if 'nav' in phases and 'frame' in phases else None
    ok = start_ms is not None
    pss = None
    host = 0.0
    if ok:
        time.sleep(idle_s)
        pids = descendants(os.getpid())
        # Lark's document starts a host on this computer when none is paired
        # (a separate Node.js program, not part of the app): counted apart.
        pss = sum(pss_kib(p) for p in pids if comm(p) != 'node') / 1024.0
        host = sum(pss_kib(p) for p in pids if comm(p) == 'node') / 1024.0
        if state.get('show'):
            for p in pids:
                print(f'    {kind} {p:7d} {comm(p):24s} {pss_kib(p) / 1024.0:7.1f} MiB')
    proc.poll()
    end_all()
    return start_ms, pss, host, phases


# Where the time to the first frame went: the launch until the page's
# navigation starts (process start-up, the web process, the load request),
# then the page's own milestones after that start.
PHASES = (('nav', 'launch to navigation start'), ('html', 'to host page received'),
          ('dcl', 'to DOMContentLoaded'), ('frame', 'to first frame'))


def page_phases(marks, wall0):
    out = {}
    try:
        origin = float(marks['origin'])
    except (KeyError, ValueError):
        return out
    out['nav'] = origin - wall0
    for key in ('html', 'dcl', 'frame'):
        try:
            out[key] = float(marks[key])
        except (KeyError, ValueError):
            pass
    return out


def summary(values):
    v = [x for x in values if x is not None]
    if not v:
        return 'no data'
    return f'median {statistics.median(v):8.1f}  (min {min(v):8.1f}, max {max(v):8.1f}, n={len(v)})'


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--build', default='build', help='build folder with lark_bench_shell and lark_bench_bare')
    ap.add_argument('--rounds', type=int, default=12)
    ap.add_argument('--idle', type=float, default=4.0, help='seconds of idling before memory is read')
    ap.add_argument('--port', type=int, default=47213)
    ap.add_argument('--chromium', default=shutil.which('chromium') or 'chromium')
    ap.add_argument('--json', help='write every sample to this file')
    ap.add_argument('--show', action='store_true', help='list the processes counted in each sample')
    ap.add_argument('--kinds', default='PBC', help='which programs to run while exploring (the report needs PBC)')
    args = ap.parse_args()

    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        sys.exit('cannot become a child subreaper')

    build = os.path.abspath(args.build)
    dist = os.path.join(build, 'bench', 'startup', 'dist-probe')
    shell_bin = os.path.join(build, 'bench', 'startup', 'lark_bench_shell')
    bare_bin = os.path.join(build, 'bench', 'startup', 'lark_bench_bare')
    for p in (dist, shell_bin, bare_bin):
        if not os.path.exists(p):
            sys.exit(f'missing {p}: build the targets lark_bench_shell and lark_bench_bare in {build}')

    state = {'lock': threading.Lock(), 'event': threading.Event(), 'frame': None, 'show': args.show}
    server = Probe(('127.0.0.1', args.port), make_handler(state, os.path.realpath(dist)))
    threading.Thread(target=server.serve_forever, daemon=True).start()

    home = tempfile.mkdtemp(prefix='lark-bench-')
    env = dict(os.environ)
    env.pop('WEBKIT_INSPECTOR_SERVER', None)
    env.update({'XDG_CONFIG_HOME': f'{home}/config', 'XDG_DATA_HOME': f'{home}/data',
                'XDG_CACHE_HOME': f'{home}/cache', 'BROWSER': 'true'})

    def chromium_cmd(i):
        profile = tempfile.mkdtemp(prefix='chromium-', dir=home)
        return [args.chromium, f'--app=http://127.0.0.1:{args.port}/', f'--user-data-dir={profile}',
                '--no-first-run', '--no-default-browser-check', '--password-store=basic', '--no-sandbox',
                '--disable-background-networking', '--disable-component-update', '--disable-sync',
                '--window-size=1280,820']

    kinds = [k for k in 'PBC' if k in args.kinds.upper()]
    samples = {k: [] for k in kinds}
    for r in range(args.rounds):
        order = kinds[r % len(kinds):] + kinds[:r % len(kinds)]
        for k in order:
            wait_bus_free('io.fernwick.windows')
            cmd = {'P': [shell_bin], 'B': [bare_bin], 'C': chromium_cmd(r)}[k]
            start_ms, pss, host, phases = run_once(k, cmd, env, state, args.idle, 30)
            samples[k].append({'start_ms': start_ms, 'pss_mib': pss, 'host_pss_mib': host, 'phases': phases})
            print(f'round {r + 1:2d} {k}: start {start_ms if start_ms is None else round(start_ms, 1)} ms, '
                  f'PSS {pss if pss is None else round(pss, 1)} MiB'
                  + (f' (+ local host {host:.1f} MiB)' if host else '')
                  + ''.join(f', {key} {phases[key]:.0f}' for key, _ in PHASES if key in phases), flush=True)
            # A kind that reports nothing (a probe the page blocks, a program
            # that does not start) would only make the summary say "no data".
            if len(samples[k]) == 2 and all(s['start_ms'] is None for s in samples[k]):
                shutil.rmtree(home, ignore_errors=True)
                sys.exit(f'{k}: no first frame reported in two launches; the figures would be meaningless')
    server.shutdown()
    shutil.rmtree(home, ignore_errors=True)

    print()
    for k, name in (('P', 'Lark'), ('B', 'bare WebKitGTK'), ('C', 'Chromium --app')):
        if k not in samples:
            continue
        print(f'{k} {name:16s} start ms  {summary([s["start_ms"] for s in samples[k]])}')
        print(f'{k} {name:16s} PSS MiB   {summary([s["pss_mib"] for s in samples[k]])}')
        if any(s['host_pss_mib'] for s in samples[k]):
            print(f'{k} {"(local host)":16s} PSS MiB   {summary([s["host_pss_mib"] for s in samples[k]])}')

    def ratios(a, b, key):
        out = []
        for x, y in zip(samples[a], samples[b]):
            if x[key] is not None and y[key]:
                out.append(x[key] / y[key])
        return out

    print()
    print('Phases, medians in ms (navigation start after launch; the rest after navigation start):')
    print('   ' + ''.join(f'{label:>28s}' for _, label in PHASES))
    for k in kinds:
        cells = []
        for key, _ in PHASES:
            v = [s['phases'][key] for s in samples[k] if key in s.get('phases', {})]
            cells.append(f'{statistics.median(v):28.1f}' if v else f'{"-":>28s}')
        print(f'{k}  ' + ''.join(cells))

    print()
    for a, b in (('P', 'B'), ('P', 'C')):
        if a not in samples or b not in samples:
            continue
        for key, label in (('start_ms', 'start'), ('pss_mib', 'PSS')):
            r = ratios(a, b, key)
            if r:
                print(f'{a}/{b} {label:5s} per-round ratio: median {statistics.median(r):.3f} '
                      f'(min {min(r):.3f}, max {max(r):.3f})')
    p = [s['pss_mib'] for s in samples.get('P', []) if s['pss_mib'] is not None]
    b = [s['pss_mib'] for s in samples.get('B', []) if s['pss_mib'] is not None]
    if p and b:
        print(f'P - B PSS median difference: {statistics.median(p) - statistics.median(b):.1f} MiB')
    if args.json:
        with open(args.json, 'w') as f:
            json.dump(samples, f, indent=1)
    empty = [f'{k} {key}' for k in kinds for key in ('start_ms', 'pss_mib')
             if all(s[key] is None for s in samples[k])]
    missing = sum(s['start_ms'] is None for k in kinds for s in samples[k])
    if empty:
        sys.exit(f'no data for: {", ".join(empty)}')
    if missing:
        print(f'warning: {missing} launch(es) reported no first frame and are left out', file=sys.stderr)


if __name__ == '__main__':
    main()
