#!/usr/bin/env python3
"""Prints how long `zelk lsp` takes from a change of a 1,000-line program to its diagnostics.

    tests/lsp/measure_change.py build/dev/bin/zelk [changes]

Opens a generated program of 1,000 lines (250 functions over lists), then makes one-character
edits that alternate between a valid program and a type error, each time waiting for the
published diagnostics. Prints the median and the slowest of the round trips, and the same for
hover requests answered from the index. Figures, not assertions: the machine is shared.
"""
import json, os, select, statistics, subprocess, sys, time


def program(functions):
    lines = ["data List a = Nil | Cons a (List a);", "data Bool = True | False;"]
    for k in range(functions):
        lines += [f"walk{k} xs = case xs of",
                  f"  Nil -> {k};",
                  f"  Cons y ys -> y + (walk{max(k - 1, 0)} ys);"]
        lines.append("-- a comment line")
    lines.append("main = walk0 [1, 2, 3]")
    return "\n".join(lines)


class Client:
    def __init__(self, exe):
        self.p = subprocess.Popen([exe, "lsp"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.buf, self.id = b"", 0

    def send(self, obj):
        body = json.dumps(obj).encode()
        self.p.stdin.write(b"Content-Length: %d\r\n\r\n" % len(body) + body)
        self.p.stdin.flush()

    def read(self, timeout=30):
        end = time.time() + timeout
        while True:
            i = self.buf.find(b"\r\n\r\n")
            if i >= 0:
                n = int(self.buf[:i].split(b":")[1])
                if len(self.buf) >= i + 4 + n:
                    m = json.loads(self.buf[i + 4:i + 4 + n])
                    self.buf = self.buf[i + 4 + n:]
                    return m
            if not select.select([self.p.stdout], [], [], max(0, end - time.time()))[0]:
                raise TimeoutError("no answer from zelk lsp")
            self.buf += os.read(self.p.stdout.fileno(), 1 << 16)

    def request(self, method, params):
        self.id += 1
        self.send({"jsonrpc": "2.0", "id": self.id, "method": method, "params": params})
        while self.read().get("id") != self.id:
            pass

    def diagnostics(self):
        while True:
            m = self.read()
            if m.get("method") == "textDocument/publishDiagnostics":
                return m["params"]["diagnostics"]


def main():
    exe = sys.argv[1]
    changes = int(sys.argv[2]) if len(sys.argv) > 2 else 40
    text = program(250)
    assert text.count("\n") + 1 == 1003
    c = Client(exe)
    c.request("initialize", {"capabilities": {}})
    uri = "file:///bench.zelk"
    c.send({"jsonrpc": "2.0", "method": "textDocument/didOpen",
            "params": {"textDocument": {"uri": uri, "languageId": "zelk", "version": 1, "text": text}}})
    assert c.diagnostics() == []
    # Line 4 is "  Nil -> 0;": 0 becomes True (a type error) and back.
    change, hover = [], []
    for k in range(changes):
        new = "True" if k % 2 == 0 else "0"
        old_len = 1 if k % 2 == 0 else 4
        start = time.perf_counter()
        c.send({"jsonrpc": "2.0", "method": "textDocument/didChange",
                "params": {"textDocument": {"uri": uri, "version": k + 2},
                           "contentChanges": [{"range": {"start": {"line": 3, "character": 9},
                                                         "end": {"line": 3, "character": 9 + old_len}},
                                               "text": new}]}})
        found = c.diagnostics()
        change.append(time.perf_counter() - start)
        assert (len(found) == 1) == (k % 2 == 0), found
        start = time.perf_counter()
        c.request("textDocument/definition", {"textDocument": {"uri": uri},
                                              "position": {"line": 600, "character": 20}})
        hover.append(time.perf_counter() - start)
    c.request("shutdown", None)
    c.send({"jsonrpc": "2.0", "method": "exit"})
    c.p.wait(10)
    ms = lambda xs: "median %.1f ms, slowest %.1f ms" % (statistics.median(xs) * 1e3, max(xs) * 1e3)
    print(f"change to diagnostics, {len(text.splitlines())} lines, {changes} changes: {ms(change)}")
    print(f"  to a type error: {ms(change[0::2])}; back to a program that compiles: {ms(change[1::2])}")
    print(f"definition request: {ms(hover)}")


if __name__ == "__main__":
    main()
