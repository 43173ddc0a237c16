"""The playground in a real headless Chromium, driven through the DevTools protocol, against the
native zelk.

usage: playground_browser.py <zelk> <built playground dir> <work dir>

Serves the page with `zelk playground` and checks, printing each check and ending with status 1
if any failed:
  - the page opens with its first example run, with no console error;
  - every example and benchmark program of the page, and a table of failing programs (compile
    errors, runtime failures with their place in the source), gives in the page the stdout,
    stderr, exit status and written files that `zelk run` gives;
  - Stop ends an endless run, and the next run works;
  - a recorded run gives the page that `zelk trace` writes for the same program;
  - the link carries the program into a new page, which runs it;
  - the one-file page opens from disk and runs its first example.
"""

import json
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "compiler", "trace"))
from devtools import Browser  # noqa: E402

zelk, built, work = (os.path.abspath(a) for a in sys.argv[1:4])
failures = []


def check(condition, what, detail=""):
    print(("ok    " if condition else "FAIL  ") + what + ("" if condition else "\n      " + detail))
    if not condition:
        failures.append(what)


# Programs that fail, each as `zelk run` reports it: the page must say the same. (Two fail only
# when the C compiler links the module, which the page has none of: it says why in a line of its
# own, and the tests compare the rest.)
LINKED = {"nomain.zelk": "Error: the program defines no main\n",
          "missing.zelk": "Error: C function cfoo is declared but defined in no C file\n"}
FAILING = [
    ("undefined.zelk", "main = foo", []),
    ("typeerror.zelk", "data Bool = True | False;\nmain = 1 + True", []),
    ("syntax.zelk", "main = (1 +", []),
    ("nomain.zelk", "f x = x", []),
    ("division.zelk", "half n = n / 0;\nmain = half 7", []),
    ("nomatch.zelk", "data List a = Nil | Cons a (List a);\nhead xs = case xs of\n  Cons y ys -> y;\nmain = head Nil", []),
    ("abort.zelk", "cfunction cabort :: (string) -> string;\ndata List a = Nil | Cons a (List a);\n"
     "main = cabort \"no more\"", []),
    ("deep.zelk", "down n = case n = 0 of\n  True -> 0;\n  False -> 1 + (down (n - 1));\n"
     "data Bool = True | False;\nmain = down 1000000", []),
    ("missing.zelk", "cfunction cfoo :: (int) -> int;\nmain = cfoo 1", []),
    ("args.zelk", "data List a = Nil | Cons a (List a);\nlen xs = case xs of\n  Nil -> 0;\n"
     "  Cons y ys -> 1 + (len ys);\nmain = len getProgArgs", ["one", "two words", "three"]),
    ("readmissing.zelk", "cfunction creadF :: (string) -> string;\ndata List a = Nil | Cons a (List a);\n"
     "main = creadF \"nowhere.txt\"", []),
]


def native(name, source, args, files):
    """`zelk run` in a directory of its own holding the source and the input files."""
    d = os.path.join(work, "native", name[:-5])
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)
    for file_name, text in list(files.items()) + [(name, source)]:
        with open(os.path.join(d, file_name), "w") as f:
            f.write(text)
    env = dict(os.environ, XDG_CACHE_HOME=os.path.join(work, "cache"), NO_COLOR="1")
    run = subprocess.run([zelk, "run", name, "--", *args], cwd=d, capture_output=True, env=env, timeout=300)
    written = {}
    for file_name in sorted(os.listdir(d)):
        if file_name == name:
            continue
        with open(os.path.join(d, file_name), encoding="utf-8", errors="replace") as f:
            text = f.read()
        if files.get(file_name) != text:
            written[file_name] = text
    return {"stdout": run.stdout.decode(), "stderr": run.stderr.decode(), "status": run.returncode,
            "files": written}


def in_page(page, name, source, args, files, record=False):
    job = json.dumps({"name": name, "source": source, "args": args, "files": files, "record": record})
    return page.evaluate("zelkPlayground.run(%s)" % job)


def same(page_result, native_result, what):
    for key in ("stdout", "stderr", "status", "files"):
        check(page_result.get(key) == native_result[key], "%s: %s as zelk run's" % (what, key),
              "page:   %r\n      native: %r" % (str(page_result.get(key))[-400:], str(native_result[key])[-400:]))


server = subprocess.Popen([zelk, "playground", "--port", "0", "--dir", built], stdout=subprocess.PIPE, text=True)
try:
    line = server.stdout.readline()
    port = line.split("127.0.0.1:")[1].split("/")[0]
    url = "http://127.0.0.1:%s/" % port
    with Browser(width=1400, height=900, timeout=300) as browser:
        page = browser.open(url)
        first = page.evaluate("zelkPlayground.firstResult")
        examples = page.evaluate("zelkPlayground.examples")
        check(first and first["stdout"] == native(examples[0]["name"], examples[0]["source"], examples[0]["args"],
                                                   examples[0]["files"])["stdout"],
              "the page opens with %s run at once" % examples[0]["name"])
        check(page.evaluate("document.getElementById('stdout').textContent") == first["stdout"],
              "the first result is in the output pane")
        check(page.errors() == [], "no console error on opening", repr(page.errors()))

        for e in examples:
            same(in_page(page, e["name"], e["source"], e["args"], e["files"]),
                 native(e["name"], e["source"], e["args"], e["files"]), e["label"])
        for name, source, args in FAILING:
            expected = native(name, source, args, {})
            if name in LINKED:
                check(expected["status"] == 1 and "failed" in expected["stderr"], name + ": zelk run fails to link it")
                expected["stderr"] = LINKED[name]
            same(in_page(page, name, source, args, {}), expected, name)

        # Deep programs compile in the page as natively, whatever the engine's stack holds: the
        # phases read nested expressions on stacks of their own. A list literal nested in its
        # elements has a type as deep as the nest, which the type's walks follow: beyond what the
        # engine's stack holds, a clear message instead of the engine's overflow.
        deep = [
            ("a sum of 10,000 terms", "main = " + " + ".join(["1"] * 10000)),
            ("100,000 nested parentheses", "main = " + "(" * 100000 + "1" + ")" * 100000),
            ("10,000 nested calls", "f x = x;\nmain = " + "f (" * 10000 + "1" + ")" * 10000),
            ("an application of 10,000 arguments", "id x = x;\nmain = id" + " id" * 10000 + " 1"),
            ("10,000 nested cases", "data T = A;\nmain = " + "case A of A -> " * 10000 + "1"),
            ("a list of 10,000 elements", "main = length [" + ", ".join(["1"] * 10000) + "]"),
            ("10,000 nested differences", "main = " + "1 - (" * 10000 + "1" + ")" * 10000),
        ]
        for label, source in deep:
            same(in_page(page, "deep.zelk", source, [], {}), native("deep.zelk", source, [], {}), label)
        for levels in (200, 2000, 20000):
            source = "main = length " + "[" * levels + "1" + "]" * levels
            result = in_page(page, "nested.zelk", source, [], {})
            expected = native("nested.zelk", source, [], {})
            check(all(result.get(key) == expected[key] for key in ("stdout", "stderr", "status")) or
                  (result["status"], result["stderr"]) == (1, "Error: the program nests too deeply for the browser's "
                                                              "stack; zelk run compiles it\n"),
                  "a list literal nested %d deep compiles, or stops with the message of a browser's stack" % levels,
                  repr(result)[:300])

        # C calls nested deeper than the engine's stack would hold stop with the machine's message
        # instead of the engine's uncatchable overflow; shallower ones run as natively.
        nested = "f n = case n = 0 of True -> 0; False -> 1 + (traceThis (showInt (f (n - 1))));\nmain = f %d"
        same(in_page(page, "calls.zelk", nested % 450, [], {}), native("calls.zelk", nested % 450, [], {}),
             "C calls nested 450 deep")
        result = in_page(page, "calls.zelk", nested % 3000, [], {})
        check(result["status"] == 1 and result["stderr"].endswith(
                  "Error: evaluation nested too deeply: C calls within C calls exhaust the native stack\n"),
              "C calls nested 3000 deep stop with a message", repr(result)[-300:])

        # Stop: an endless run through the page's own buttons, then a run that ends.
        page.evaluate("document.getElementById('editor').value = 'loop n = loop (n + 1);\\nmain = loop 0'")
        page.evaluate("document.getElementById('run').click()")
        time.sleep(0.5)
        check(page.evaluate("document.getElementById('stop').disabled") is False, "an endless run can be stopped")
        page.evaluate("document.getElementById('stop').click()")
        time.sleep(0.1)
        check(page.evaluate("document.getElementById('status').textContent") == "stopped", "Stop ends the run")
        page.evaluate("zelkPlayground.select(0)")
        again = page.evaluate("new Promise(r => { const t = setInterval(() => { const s = document.getElementById('status').textContent;"
                              " if (s.startsWith('exit status')) { clearInterval(t); r(document.getElementById('stdout').textContent); } }, 20); })")
        check(again == first["stdout"], "after Stop a run works again")

        # The recording: the page the playground makes is the page zelk trace writes.
        for e in examples:
            if e["name"] not in ("trace.zelk", "lists.zelk", "unmatched.zelk"):
                continue
            recorded = in_page(page, e["name"], e["source"], e["args"], e["files"], record=True)
            d = os.path.join(work, "native", e["name"][:-5])
            subprocess.run([zelk, "trace", e["name"], *e["args"], "-o", "page.html"], cwd=d, capture_output=True,
                           env=dict(os.environ, XDG_CACHE_HOME=os.path.join(work, "cache")), timeout=300)
            with open(os.path.join(d, "page.html")) as f:
                expected = f.read()
            check(recorded.get("page") == expected, "the recording of %s is zelk trace's page" % e["name"],
                  "page: %s bytes, zelk trace: %s bytes" % (len(recorded.get("page") or ""), len(expected)))

        # The link: a new page with the program of the link runs it.
        page.evaluate("document.getElementById('editor').value = 'main = 6 * 7'; document.getElementById('args').value = ''")
        linked = browser.open(page.evaluate("zelkPlayground.link()"))
        result = linked.evaluate("zelkPlayground.firstResult")
        check(result["stdout"] == native("linked.zelk", "main = 6 * 7", [], {})["stdout"] and linked.evaluate("document.getElementById('editor').value") == "main = 6 * 7",
              "the link carries the program, which runs at once")

        # The one-file page, from disk.
        single = browser.open("file://" + os.path.join(built, "zelk-playground.html"))
        result = single.evaluate("zelkPlayground.firstResult")
        check(result["stdout"] == first["stdout"], "the one-file page runs its first example from disk")
        check(single.errors() == [], "no console error in the one-file page", repr(single.errors()))
finally:
    server.terminate()
    server.wait()

if failures:
    print("%d failed" % len(failures))
    sys.exit(1)
