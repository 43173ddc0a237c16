"""The trace page in a real headless Chromium, driven through the DevTools protocol.

usage: page_browser.py <zelk> <source dir> <work dir>

Checks, printing what it measures and ending with status 1 on the first failure:
  - the page of examples/trace.zelk loads with no console error and fetches nothing;
  - stepping with the keyboard changes the drawing and the marked instruction;
  - jumping to a function's next call lands on its first instruction;
  - at the last step the output pane shows the traces in the program's order and the result;
  - the second round's controls: a link to a step opens the page there, the explanation names
    the instruction's operands, zoom, the whole window, the graph exported as SVG and PNG, two
    steps compared, stepping by reduction, and a search's message gone after the next step;
  - a page of 100,000 steps (examples/queens.zelk) stays under 20 MB, opens, and steps at once
    (loosely: a step with its repaint well under a quarter of a second).
"""

import os
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "compiler", "trace"))
from devtools import Browser  # noqa: E402

zelk, source, work = (os.path.abspath(a) for a in sys.argv[1:4])
failures = []


def check(condition, what):
    print(("ok    " if condition else "FAIL  ") + what)
    if not condition:
        failures.append(what)


def trace(program, page, *options):
    run = subprocess.run([zelk, "trace", *options, os.path.join(source, "examples", program), "-o", page],
                         cwd=work, capture_output=True, text=True)
    check(run.returncode == 0, "zelk trace %s exits with 0 (%s)" % (program, run.stderr.strip().splitlines()[-1:]))
    return run


def key(page, name, code, shift=False):
    for kind in ("keyDown", "keyUp"):
        page.call("Input.dispatchKeyEvent", {"type": kind, "key": name, "code": name, "windowsVirtualKeyCode": code,
                                             "modifiers": 8 if shift else 0})


def drawing(page):
    return page.evaluate("document.getElementById('graph').innerHTML")


def marked(page):
    return page.evaluate("(document.querySelector('#listing .current') || {dataset: {}}).dataset.pc")


def requests(browser):
    return [e["params"]["request"]["url"] for e in browser.events
            if e.get("method") == "Network.requestWillBeSent"]


small = os.path.join(work, "trace.trace.html")
large = os.path.join(work, "queens.trace.html")
trace("trace.zelk", small)
trace("queens.zelk", large)
size = os.path.getsize(large)
print("page of 100000 steps: %.1f MB" % (size / 1e6))
check(size < 20e6, "the page of 100000 steps is under 20 MB")

with Browser() as browser:
    page = browser.open("about:blank")
    page.call("Network.enable")
    page.navigate("file://" + small)
    check(page.errors() == [], "the page loads with no console error %s" % page.errors())
    fetched = [u for u in requests(browser) if not u.startswith("file://" + small) and not u.startswith("about:")]
    check(fetched == [], "the page fetches nothing %s" % fetched)
    state = page.evaluate("zelkTrace.state()")
    check(state["step"] == 0 and state["pc"] == 0, "the page opens at step 0, pc 0")

    # Step until the drawing changes; the marked instruction changes with every step.
    before, mark = drawing(page), marked(page)
    key(page, "ArrowRight", 39)
    check(marked(page) != mark and page.evaluate("zelkTrace.state().step") == 1,
          "a step forward moves the marked instruction")
    changed = False
    for _ in range(10):
        key(page, "ArrowRight", 39)
        if drawing(page) != before:
            changed = True
            break
    check(changed, "stepping changes the drawing")
    at = page.evaluate("zelkTrace.state().step")
    key(page, "ArrowLeft", 37)
    check(page.evaluate("zelkTrace.state().step") == at - 1, "a step back goes back one step")

    # The next call of append, through the search box and the button.
    address = page.evaluate("JSON.parse(document.getElementById('zelk-data').textContent)"
                            ".globals.find(g => g.name === 'append').address")
    page.evaluate("document.getElementById('search').value = 'append';"
                  "document.getElementById('nextCall').click()")
    state = page.evaluate("zelkTrace.state()")
    check(state["fn"] == "append" and state["pc"] == address and marked(page) == str(address),
          "next call of append lands on its first instruction (%s)" % state)
    first = state["step"]
    page.evaluate("document.getElementById('nextCall').click()")
    check(page.evaluate("zelkTrace.state()")["step"] > first, "the following call is later")

    # The output at the end: the traces in the program's order, then the result.
    key(page, "End", 35)
    shown = page.evaluate("document.getElementById('output').innerText")
    traces = [line for line in shown.splitlines() if line.startswith("Trace: ")]
    with open(os.path.join(source, "examples", "trace.err")) as f:
        expected = [line for line in f.read().splitlines() if line.startswith("Trace: ")]
    check(traces == expected, "the output pane shows the traces in order %s" % traces)
    check("120" in shown, "the output pane shows the result")
    key(page, "Home", 36)
    check("Trace:" not in page.evaluate("document.getElementById('output').innerText"),
          "at step 0 no output is shown yet")
    check(page.errors() == [], "no console error while stepping %s" % page.errors())

    # The second round's controls.
    page.navigate("about:blank")
    page.navigate("file://" + small + "#step=40")
    check(page.evaluate("zelkTrace.state().step") == 40, "a link with #step=40 opens the page at step 40")
    page.evaluate("zelkTrace.show(0); document.getElementById('stepLink').click()")
    check(page.evaluate("location.hash") == "#step=0", "the step link puts the step into the address")
    explained = []
    for s in range(0, 200):
        page.evaluate("zelkTrace.show(%d)" % s)
        explained.append(page.evaluate("document.getElementById('explain').textContent"))
    pops = [t for t in explained if t.startswith("POP ")]
    check(pops and all(("drops the top entry" if t.startswith("POP 1 ") else "drops the top ") in t for t in pops),
          "POP's explanation says how many entries it drops %s" % pops[:2])
    check(any(t.startswith("PUSHINT ") and "allocates the number" in t for t in explained),
          "PUSHINT's explanation names its number")
    page.evaluate("zelkTrace.show(0)")
    check(" in (start)" not in page.evaluate("document.getElementById('lastStep').textContent + document.getElementById('explain').textContent"),
          "no step is said to be in (start)")
    page.evaluate("zelkTrace.show(60)")
    width = page.evaluate("Number(document.getElementById('graph').getAttribute('width'))")
    page.evaluate("document.getElementById('zoomIn').click()")
    check(page.evaluate("Number(document.getElementById('graph').getAttribute('width'))") > width, "zoom in draws the graph larger")
    page.evaluate("document.getElementById('fullWindow').click()")
    box = page.evaluate("(() => { const r = document.getElementById('graphPane').getBoundingClientRect(); return [r.width, r.height]; })()")
    check(box[0] >= 1390 and box[1] >= 890, "full window gives the graph the whole window %s" % box)
    key(page, "Escape", 27)
    check(page.evaluate("document.getElementById('graphPane').classList.contains('full')") is False, "Escape leaves the whole window")
    svg = page.evaluate("zelkTrace.exportSvg()")
    nodes = page.evaluate("document.getElementById('graph').dataset.nodes")
    check(svg.startswith("<svg") and svg.count('class="node') >= int(nodes) and "<style>" in svg,
          "the SVG export holds every node drawn and its style")
    png = page.evaluate("zelkTrace.exportPng()")
    check(png.startswith("data:image/png;base64,") and len(png) > 2000, "the PNG export is an image (%d bytes)" % len(png))
    page.evaluate("zelkTrace.show(40); document.getElementById('mark').click(); zelkTrace.show(60)")
    compared = page.evaluate("zelkTrace.comparison()")
    hp40 = page.evaluate("zelkTrace.show(40), zelkTrace.state().hp")
    hp60 = page.evaluate("zelkTrace.show(60), zelkTrace.state().hp")
    check(compared and compared["steps"] == 20 and compared["created"] and compared["created"][0].startswith("#%d " % hp40)
          and hp60 > hp40, "two steps compared: the nodes created between them, from the first step's free cell on")
    check(page.evaluate("document.getElementById('comparePane').hidden") is False, "the comparison is shown")
    page.evaluate("zelkTrace.unmark(); zelkTrace.show(0); zelkTrace.setStepping('reduction')")
    reductions = page.evaluate("zelkTrace.reductions()")
    visited = []
    for _ in range(4):
        key(page, "ArrowRight", 39)
        visited.append(page.evaluate("zelkTrace.state()"))
    addresses = page.evaluate("JSON.parse(document.getElementById('zelk-data').textContent).globals.map(g => g.address)")
    check(reductions > 10 and all(v["pc"] in addresses for v in visited) and
          [v["step"] for v in visited] == sorted(set(v["step"] for v in visited)),
          "stepping by reduction goes from one function's entry to the next (%s)" % [(v["step"], v["fn"]) for v in visited])
    key(page, "ArrowLeft", 37)
    check(page.evaluate("zelkTrace.state().step") == visited[-2]["step"], "a reduction back returns to the entry before")
    page.evaluate("zelkTrace.setStepping('instruction'); document.getElementById('search').value = 'nosuch';"
                  " document.getElementById('nextCall').click()")
    check(page.evaluate("zelkTrace.message()") != "", "a search that finds nothing says so")
    key(page, "ArrowRight", 39)
    check(page.evaluate("zelkTrace.message()") == "", "the next step clears the search's message")
    check(page.errors() == [], "no console error with the second round's controls %s" % page.errors())

    # The page of 100,000 steps.
    page.navigate("file://" + large)
    check(page.errors() == [], "the large page loads with no console error %s" % page.errors())
    steps = page.evaluate("zelkTrace.steps")
    check(steps == 100000, "the large page holds 100000 steps (%s)" % steps)
    started = page.evaluate("zelkTrace.startMs")
    print("large page: the script is ready after %.0f ms" % started)
    banner = page.evaluate("document.getElementById('banner').textContent")
    check("went past" in banner, "the large page says the run went past its steps")
    timings = []
    for target in [50000 + k for k in range(10)] + [99999 - 7 * k for k in range(10)]:
        timings.append(page.evaluate(
            "(async () => { const t = performance.now(); zelkTrace.show(%d);"
            " await new Promise(r => requestAnimationFrame(() => setTimeout(r, 0)));"
            " return performance.now() - t; })()" % target))
    median = statistics.median(timings)
    print("large page: a step with its repaint takes %.1f ms (median), %.1f ms at most" % (median, max(timings)))
    check(median < 250, "stepping the large page shows no visible delay")
    check(page.errors() == [], "no console error on the large page %s" % page.errors())

print("%d failure(s)" % len(failures))
sys.exit(1 if failures else 0)
