"""Lays out the playground in a build directory: the page's files, examples.js (every program
under examples/ and bench/programs/, with its arguments and input files) and zelk-playground.html,
the whole page in one file (the WebAssembly programs, the worker and the examples inline) that
opens from disk.

usage: bundle.py <source dir> <build playground dir>
"""

import base64
import glob
import json
import os
import shutil
import sys

source, out = sys.argv[1], sys.argv[2]
here = os.path.join(source, "playground")
page_files = ["index.html", "playground.css", "playground.js", "worker.js"]


def read(path, mode="r"):
    with open(path, mode) as f:
        return f.read()


def example(path, group):
    base = path[:-len(".zelk")]
    name = os.path.basename(path)
    args = []
    if os.path.exists(base + ".args"):
        args = read(base + ".args").replace("@DIR@/", "").split()
    files = {}
    for extra in sorted(glob.glob(base + ".txt")):
        files[os.path.basename(extra)] = read(extra)
    label = name if group == "examples" else "bench: " + name
    return {"name": name, "label": label, "group": group, "source": read(path), "args": args,
            "files": files}


def examples():
    found = [example(p, "examples") for p in sorted(glob.glob(os.path.join(source, "examples", "*.zelk")))]
    # The first is what a visitor sees run: the one whose result says what it computed.
    found.sort(key=lambda e: e["name"] != "queens.zelk")
    found += [example(p, "bench") for p in sorted(glob.glob(os.path.join(source, "bench", "programs", "*.zelk")))]
    return found


def script(text):
    return text.replace("</script", "<\\/script")


os.makedirs(out, exist_ok=True)
for name in page_files:
    shutil.copyfile(os.path.join(here, name), os.path.join(out, name))
examples_js = "window.zelkExamples = " + json.dumps(examples(), indent=1) + ";\n"
with open(os.path.join(out, "examples.js"), "w") as f:
    f.write(examples_js)

bundle = {
    "plainWasm": base64.b64encode(read(os.path.join(out, "zelk_play.wasm"), "rb")).decode(),
    "recordWasm": base64.b64encode(read(os.path.join(out, "zelk_play_record.wasm"), "rb")).decode(),
    "plainJs": read(os.path.join(out, "zelk_play.js")),
    "recordJs": read(os.path.join(out, "zelk_play_record.js")),
    "workerJs": read(os.path.join(here, "worker.js")),
}
html = read(os.path.join(here, "index.html"))
html = html.replace('<link rel="stylesheet" href="playground.css">',
                    "<style>\n" + read(os.path.join(here, "playground.css")) + "</style>")
inline = ("<script>window.zelkBundle = " + script(json.dumps(bundle)) + ";</script>\n<script>" +
          script(examples_js) + "</script>\n<script>" + script(read(os.path.join(here, "playground.js"))) +
          "</script>")
html = html.replace('<script src="examples.js"></script>\n<script src="playground.js"></script>', inline)
with open(os.path.join(out, "zelk-playground.html"), "w") as f:
    f.write(html)
