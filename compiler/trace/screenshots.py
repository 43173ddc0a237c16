#!/usr/bin/env python3
"""Makes the README's screenshots of the trace page from the real page in headless Chromium.

usage: compiler/trace/screenshots.py [<zelk>]   (default build/dev/bin/zelk)

Traces docs/trace/sharing.zelk and writes docs/trace/step-1.png, step-2.png and step-3.png:
double entered with its argument unevaluated, the update that shares the argument's value,
and the addition that finds that value through both of its operands; then reduction.png (the
page stepping by reduction, at square's entry), compare.png (what the evaluation of the argument
changed, from double's entry to the update) and graph.png (the graph zoomed in the whole window).
"""

import os
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.normpath(os.path.join(here, "..", ".."))
sys.path.insert(0, here)
from devtools import Browser  # noqa: E402

zelk = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build", "dev", "bin", "zelk")
docs = os.path.join(root, "docs", "trace")

with tempfile.TemporaryDirectory() as work:
    page_file = os.path.join(work, "sharing.trace.html")
    # Run from docs/trace so that the page names the program as sharing.zelk.
    subprocess.run([zelk, "trace", "sharing.zelk", "-o", page_file], cwd=docs, check=True,
                   stdout=subprocess.DEVNULL)
    with Browser(width=1400, height=760) as browser:
        page = browser.open("file://" + page_file)
        shots = [
            ("step-1.png", "zelkTrace.nextCall('double')"),
            ("step-2.png", "zelkTrace.show(0); zelkTrace.nextUpdate()"),
            ("step-3.png", "for (let s = zelkTrace.state().index + 1; s < zelkTrace.steps; s++) {"
                           " zelkTrace.show(s);"
                           " if (document.getElementById('lastStep').textContent.startsWith('Last step: ADD')) break; }"),
        ]
        shots += [
            ("reduction.png", "zelkTrace.show(0); zelkTrace.setStepping('reduction');"
                              " while (zelkTrace.state().fn !== 'square' && zelkTrace.state().index < zelkTrace.steps - 1)"
                              " zelkTrace.stepBy(1);"),
            ("compare.png", "zelkTrace.setStepping('instruction'); zelkTrace.show(0); zelkTrace.nextCall('double');"
                            " zelkTrace.mark(); zelkTrace.nextUpdate(); zelkTrace.stepBy(1)"),
            ("graph.png", "zelkTrace.unmark(); window.scrollTo(0, 0); zelkTrace.show(0); zelkTrace.nextCall('double'); zelkTrace.fullWindow(true);"
                          " zelkTrace.zoom(1.6)"),
        ]
        for name, action in shots:
            page.evaluate(action)
            page.evaluate("new Promise(r => requestAnimationFrame(() => setTimeout(r, 50)))")
            errors = page.errors()
            if errors:
                sys.exit("console errors: %s" % errors)
            # The comparison is below the panes: that one shot is taller.
            height = 1010 if name == "compare.png" else 760
            page.call("Emulation.setDeviceMetricsOverride",
                      {"width": 1400, "height": height, "deviceScaleFactor": 1, "mobile": False})
            page.evaluate("new Promise(r => requestAnimationFrame(() => setTimeout(r, 50)))")
            page.screenshot(os.path.join(docs, name))
            print("wrote", os.path.join("docs", "trace", name), "at step", page.evaluate("zelkTrace.state().step"))
