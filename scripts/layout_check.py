#!/usr/bin/env python3
"""The drawing folders of src/app reach the program's services only through app/core, paint stands
below core, panels and windows do not include each other both ways, and one UTF-8 decoder serves
the whole program. "Reach" counts headers included through other headers too: a core header that
includes a service header hands it to every drawing file that includes it. The one service header
a drawing folder may see is the download handle (engine/shared_download.h), which the list shows.
Needs python3 alone. Usage: layout_check.py [SRC] (default: the src folder of this checkout); prints
the violations and a figure line last, and exits 1 when there is any. `make lint` runs it, and the
build runs it before it compiles the drawing folders."""
import os, re, sys

SRC = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
UI = ("app/panels", "app/windows", "app/options", "app/paint")
SERVICES = ("engine", "net", "platform", "server", "ftp", "media", "hls", "dash", "tray", "secret", "files")

def folder_of(rel):
    parts = rel.split("/")
    if parts[0] == "app" and len(parts) > 2:
        return "app/" + parts[1]
    return parts[0] if len(parts) > 1 else None

def includes():
    for dp, _, files in os.walk(SRC):
        for f in files:
            if not re.search(r"\.(h|hpp|cpp|cc)$", f):
                continue
            path = os.path.join(dp, f)
            rel = os.path.relpath(path, SRC)
            for n, line in enumerate(open(path, errors="replace"), 1):
                m = re.match(r'\s*#\s*include\s*"([^"]+)"', line)
                if m:
                    yield rel, n, m.group(1)

bad = []
edges = set()
ALLOWED_DEEP = {"engine/shared_download.h"}
graph = {}
for rel, n, inc in includes():
    graph.setdefault(rel, []).append(inc)
for rel, n, inc in includes():
    src, dst = folder_of(rel), folder_of(inc)
    if not src or not dst or src == dst:
        continue
    edges.add((src, dst))
    if src in UI and dst in SERVICES:
        bad.append(f"{src} reaches {dst} directly: src/{rel}:{n} includes {inc}")
    if src == "app/paint" and dst.startswith("app/"):
        bad.append(f"paint includes {dst}: src/{rel}:{n} includes {inc}")
# Through headers: the first service header on each include path from a drawing file.
deep = {}
for rel in sorted(graph):
    if folder_of(rel) not in UI:
        continue
    seen, stack = set(), [(h, [rel]) for h in graph[rel] if folder_of(h) not in SERVICES]
    while stack:
        h, path = stack.pop()
        if h in seen or (h not in graph and not os.path.exists(os.path.join(SRC, h))):
            continue
        seen.add(h)
        if folder_of(h) in SERVICES:
            if h not in ALLOWED_DEEP:
                deep.setdefault(h, (0, path + [h]))
                deep[h] = (deep[h][0] + 1, deep[h][1])
            continue
        stack.extend((x, path + [h]) for x in graph.get(h, []))
for h, (count, path) in sorted(deep.items()):
    bad.append(f"{h} reaches {count} drawing files through headers, e.g. " + " -> ".join("src/" + x for x in path))
for a, b in (("app/panels", "app/windows"),):
    if (a, b) in edges and (b, a) in edges:
        bad.append(f"{a} and {b} include each other")

# UTF-8 decoding and validation by hand: files that test lead bytes against both a 2-byte and a
# 4-byte bound (0xC0/0xC2/0xE0 and 0xF0/0xF4 in comparisons, not in an encoder's "0xF0 |").
decoders = set()
lead2 = re.compile(r"(<|>|<=|>=|==|!=)\s*0x[cC][02]\b|0x[cC][02]\s*(<|>|<=|>=|==|!=)|0x[eE]0\)\s*==")
lead4 = re.compile(r"(<|>|<=|>=|==|!=)\s*0x[fF][04]\b|0x[fF][04]\s*(<|>|<=|>=|==|!=)|0x[fF]8\)\s*==")
for dp, _, files in os.walk(SRC):
    for f in files:
        if re.search(r"\.(h|cpp)$", f):
            p = os.path.join(dp, f)
            t = open(p, errors="replace").read()
            if lead2.search(t) and lead4.search(t):
                decoders.add(os.path.relpath(p, SRC))
if len(decoders) > 1:
    bad.append("UTF-8 decoded by hand in %d places: %s" % (len(decoders), ", ".join(sorted(decoders))))

for b in bad:
    print(b)
ui_bypass = sum(1 for b in bad if "directly" in b)
print(f"{ui_bypass} service includes from drawing folders, {len(deep)} service headers reached through headers, "
      f"{len(decoders)} UTF-8 decoders, {len(bad)} findings")
sys.exit(1 if bad else 0)
