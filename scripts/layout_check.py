#!/usr/bin/env python3
"""Which folder of src/ may include which: MAY_INCLUDE below is the one table of the rules. Each
folder includes only its own files and the folders on its line (a "..." include names its folder
by its path; Dear ImGui counts as a folder of its own), besides the single headers of EXCEPTIONS.
The drawing folders of src/app reach the program's services only through app/core, also through
headers: a core header that includes a service header hands it to every drawing file that
includes it (the download handle, engine/shared_download.h, is the one service header they may
see). One UTF-8 decoder serves the whole program.

The README's "How the code is laid out" and the opening comment of each folder's main header say
the same in words: each names its folders in one sentence, "May include A, B and C.", written
from the table in its order (the checker prints the sentence a place lacks).

Needs python3 alone. Usage: layout_check.py [SRC [README]] (default: the src folder and README.md
of this checkout); prints the violations and a figure line last, and exits 1 when there is any.
`make lint` runs it (and its tests, layout_check_test.py), and the build runs it before it
compiles the drawing folders."""
import os, re, sys

IMGUI = "Dear ImGui"
DRAWING = ("app/panels", "app/windows", "app/options", "app/paint")
SERVICES = ("engine", "net", "platform", "server", "ftp", "media", "hls", "dash", "tray", "secret", "files")
# Every folder, from the top of the program down; a folder's line names its folders in this order.
ORDER = ("app/host", "app/options", "app/panels", "app/windows", "app/paint", "app/core", "server", "tray", "hls",
         "dash", "ftp", "media", "engine", "net", "files", "secret", "i18n", "platform", "model", "util", IMGUI)
SUBSYSTEMS = ("server", "tray", "hls", "dash", "ftp", "media", "engine", "net", "files", "secret", "i18n", "platform",
              "model", "util")
# folder: (its main header, the folders it may include)
MAY_INCLUDE = {
    "util": ("util/channel.h", ()),
    "platform": ("platform/shell.h", ("util",)),
    "model": ("model/model.h", ("util",)),
    "files": ("files/disk.h", ("model", "util")),
    "secret": ("secret/password.h", ("model", "platform")),
    "i18n": ("i18n/tr.h", ("util",)),
    "net": ("net/transfer.h", ("files", "model", "platform", "util")),
    "engine": ("engine/download_job.h", ("net", "files", "model", "util")),
    "ftp": ("ftp/ftp_client.h", ("engine", "files", "net", "model", "util")),
    "media": ("media/media_finish.h", ("engine", "files", "net", "model", "util")),
    "hls": ("hls/hls_job.h", ("media", "engine", "files", "net", "model", "util")),
    "dash": ("dash/dash_job.h", ("media", "engine", "files", "net", "model", "util")),
    "server": ("server/bridge_server.h", ("model", "net", "util")),
    "tray": ("tray/tray.h", ("platform", "util")),
    "app/core": ("app/core/app_state.h", SUBSYSTEMS),
    "app/paint": ("app/paint/painters.h", ("model", "util", IMGUI)),
    "app/panels": ("app/panels/panels.h", ("app/core", "app/paint", "app/windows", "model", "i18n", "util", IMGUI)),
    "app/windows": ("app/windows/windows.h", ("app/core", "app/paint", "model", "i18n", "util", IMGUI)),
    "app/options": ("app/options/options_window.h", ("app/core", "app/windows", "model", "i18n", "util", IMGUI)),
    "app/host": ("app/host/program.h", ("app/core", "app/paint", "app/panels", "app/windows", "app/options") +
                 SUBSYSTEMS + (IMGUI,)),
}
# Single headers a folder may include besides its line, with the words its line gives them.
EXCEPTIONS = {
    "engine": (("hls/hls_url.h", "dash/mpd_url.h"), "the address recognisers of hls and dash"),
}
# Single files that may include a folder their own folder's line does not name.
FILE_EXCEPTIONS = {
    "i18n/fonts.cpp": (IMGUI,),  # the interface fonts, a library of their own
}
ALLOWED_DEEP = {"engine/shared_download.h"}


def folder_of(rel):
    if re.match(r"(imgui|misc/cpp/imgui)[a-z_]*\.h$", rel):
        return IMGUI
    parts = rel.split("/")
    if parts[0] == "app" and len(parts) > 2:
        return "app/" + parts[1]
    return parts[0] if len(parts) > 1 else None


def sentence(folder):
    """The words of a folder's line: "May include A, B and C"."""
    allowed = MAY_INCLUDE[folder][1]
    items = [f for f in ORDER if f in allowed]
    if folder in EXCEPTIONS:
        items.append(EXCEPTIONS[folder][1])
    if not items:
        return "May include no other folder"
    return "May include " + (items[0] if len(items) == 1 else ", ".join(items[:-1]) + " and " + items[-1])


def says(text, folder):
    """Whether the text holds the folder's sentence, ended by a full stop, a colon or semicolon, or " (" ."""
    flat = re.sub(r"\s+", " ", text)
    want = sentence(folder)
    return re.search(re.escape(want[0]) + "(?i:" + re.escape(want[1:]) + r")(?:[.;:]| \()", flat) is not None


def includes(src):
    for dp, _, files in os.walk(src):
        for f in files:
            if not re.search(r"\.(h|hpp|cpp|cc)$", f):
                continue
            path = os.path.join(dp, f)
            rel = os.path.relpath(path, src)
            for n, line in enumerate(open(path, errors="replace"), 1):
                m = re.match(r'\s*#\s*include\s*["<]([^">]+)[">]', line)
                if m:
                    yield rel, n, m.group(1)


def check(src, readme):
    bad = []
    graph = {}
    for rel, n, inc in includes(src):
        graph.setdefault(rel, []).append(inc)
        here, there = folder_of(rel), folder_of(inc)
        if not here or not there or here == there:
            continue
        if there != IMGUI and not os.path.exists(os.path.join(src, inc)):
            continue  # a system header that shares a folder's name
        if here not in MAY_INCLUDE:
            bad.append(f"src/{here} has no line in the table of scripts/layout_check.py: src/{rel}:{n}")
            continue
        allowed = MAY_INCLUDE[here][1]
        if there in allowed or inc in EXCEPTIONS.get(here, ((),))[0] or there in FILE_EXCEPTIONS.get(rel, ()):
            continue
        if here in DRAWING and there in SERVICES:
            bad.append(f"{here} reaches {there} directly: src/{rel}:{n} includes {inc}")
        else:
            bad.append(f"{here} may not include {there}: src/{rel}:{n} includes {inc}")
    # A single header let in stays single: what it includes, its includer may include too.
    for here, (headers, _) in EXCEPTIONS.items():
        for h in headers:
            for inc in graph.get(h, []):
                there = folder_of(inc)
                if there and there != folder_of(h) and os.path.exists(os.path.join(src, inc)) and \
                        there not in MAY_INCLUDE[here][1]:
                    bad.append(f"src/{h}, which {here} may include, includes {inc}")
    # Through headers: the first service header on each include path from a drawing file.
    deep = {}
    for rel in sorted(graph):
        if folder_of(rel) not in DRAWING:
            continue
        seen, stack = set(), [(h, [rel]) for h in graph[rel] if folder_of(h) not in SERVICES]
        while stack:
            h, path = stack.pop()
            if h in seen or (h not in graph and not os.path.exists(os.path.join(src, h))):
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

    # The same table in words: each main header's opening comment and the README's list.
    for folder, (header, _) in MAY_INCLUDE.items():
        path = os.path.join(src, header)
        if not os.path.exists(path):
            bad.append(f"src/{folder}: its main header src/{header} is missing")
            continue
        opening = []
        for line in open(path, errors="replace"):
            if not line.startswith("//"):
                break
            opening.append(line[2:])
        if not says(" ".join(opening), folder):
            bad.append(f"src/{header}: its opening comment does not say \"{sentence(folder)}.\"")
    folders = sorted({folder_of(os.path.relpath(os.path.join(dp, f), src))
                      for dp, _, files in os.walk(src) for f in files if re.search(r"\.(h|cpp)$", f)} - {None})
    for folder in folders:
        if folder not in MAY_INCLUDE:
            bad.append(f"src/{folder} has no line in the table of scripts/layout_check.py")
    text = open(readme, errors="replace").read() if os.path.exists(readme) else ""
    section = re.search(r"^## How the code is laid out\n(.*?)(?=^## |\Z)", text, re.S | re.M)
    items = {}
    if section:
        for item in re.split(r"\n(?=- )", section.group(1)):
            head = re.match(r"- ((?:`src/[a-z0-9/]+/`(?:, )?)+)", item)
            if head:
                for name in re.findall(r"`src/([a-z0-9/]+)/`", head.group(1)):
                    items[name] = item
    for folder in MAY_INCLUDE:
        if folder not in items:
            bad.append(f"{readme}: \"How the code is laid out\" has no item for src/{folder}/")
        elif not says(items[folder], folder):
            bad.append(f"{readme}: the item of src/{folder}/ does not say \"{sentence(folder)}.\"")

    # UTF-8 decoding and validation by hand: files that test lead bytes against both a 2-byte and a
    # 4-byte bound (0xC0/0xC2/0xE0 and 0xF0/0xF4 in comparisons, not in an encoder's "0xF0 |").
    decoders = set()
    lead2 = re.compile(r"(<|>|<=|>=|==|!=)\s*0x[cC][02]\b|0x[cC][02]\s*(<|>|<=|>=|==|!=)|0x[eE]0\)\s*==")
    lead4 = re.compile(r"(<|>|<=|>=|==|!=)\s*0x[fF][04]\b|0x[fF][04]\s*(<|>|<=|>=|==|!=)|0x[fF]8\)\s*==")
    for dp, _, files in os.walk(src):
        for f in files:
            if re.search(r"\.(h|cpp)$", f):
                p = os.path.join(dp, f)
                t = open(p, errors="replace").read()
                if lead2.search(t) and lead4.search(t):
                    decoders.add(os.path.relpath(p, src))
    if len(decoders) > 1:
        bad.append("UTF-8 decoded by hand in %d places: %s" % (len(decoders), ", ".join(sorted(decoders))))
    return bad, len(deep), len(decoders)


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    src = argv[1] if len(argv) > 1 else os.path.join(here, "..", "src")
    readme = argv[2] if len(argv) > 2 else os.path.join(src, "..", "README.md")
    bad, deep, decoders = check(src, readme)
    for b in bad:
        print(b)
    print(f"{len(MAY_INCLUDE)} folders' lines, {deep} service headers reached through headers, "
          f"{decoders} UTF-8 decoders, {len(bad)} findings")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
