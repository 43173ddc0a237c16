#!/usr/bin/env python3
"""Checks the TextMate grammar against snippets with the scopes expected for their tokens.

    tests/lsp/grammar_test.py editors/textmate/syntaxes/zelk.tmLanguage.json tests/lsp/grammar_cases.json

A small TextMate engine: match, begin/end (across lines), captures, include of the repository
and $self; the end pattern is tried before the rule's own patterns at the same position, as
editors do. Every case lists (text, scope) pairs; each text must appear, in that order, as one
token that carries the scope (or, for "!scope", does not).
"""
import json, re, sys


class Grammar:
    def __init__(self, path):
        self.data = json.load(open(path))
        self.repo = self.data.get("repository", {})
        self.cache = {}

    def regex(self, text):
        if text not in self.cache:
            self.cache[text] = re.compile(text)
        return self.cache[text]

    def flatten(self, patterns):
        out = []
        for p in patterns:
            if "include" in p:
                name = p["include"]
                target = self.data if name == "$self" else self.repo[name[1:]]
                if "match" in target or "begin" in target:
                    out.append(target)
                else:
                    out += self.flatten(target["patterns"])
            else:
                out.append(p)
        return out

    def tokenize(self, source):
        tokens, stack = [], []  # stack of (rule, scopes inside it)
        for line in source.split("\n"):
            scopes_of = [None] * len(line)
            pos = 0
            while pos < len(line):
                rule, inner = stack[-1] if stack else (self.data, [self.data["scopeName"]])
                best = None  # (start, order, match, kind, rule)
                if stack:
                    m = self.regex(rule["end"]).search(line, pos)
                    if m:
                        best = (m.start(), 0, m, "end", rule)
                for order, p in enumerate(self.flatten(rule.get("patterns", [])), 1):
                    m = self.regex(p.get("match", p.get("begin"))).search(line, pos)
                    if m and (best is None or m.start() < best[0]):
                        best = (m.start(), order, m, "begin" if "begin" in p else "match", p)
                if best is None:
                    for k in range(pos, len(line)):
                        scopes_of[k] = inner
                    break
                start, _, m, kind, p = best
                for k in range(pos, start):
                    scopes_of[k] = inner
                if kind == "end":
                    outer = stack[-2][1] if len(stack) > 1 else [self.data["scopeName"]]
                    base = outer + ([p["name"]] if "name" in p else [])
                    self.paint(scopes_of, m, base, p.get("endCaptures", {}))
                    stack.pop()
                elif kind == "match":
                    base = inner + ([p["name"]] if "name" in p else [])
                    self.paint(scopes_of, m, base, p.get("captures", {}))
                else:
                    base = inner + ([p["name"]] if "name" in p else [])
                    self.paint(scopes_of, m, base, p.get("beginCaptures", {}))
                    stack.append((p, base + ([p["contentName"]] if "contentName" in p else [])))
                if m.end() == pos and kind == "match":
                    pos += 1  # an empty match: step over one character
                else:
                    pos = m.end()
            # Merge runs of characters with the same scopes.
            k = 0
            while k < len(line):
                j = k
                while j < len(line) and scopes_of[j] == scopes_of[k]:
                    j += 1
                if line[k:j].strip():
                    tokens.append((line[k:j].strip(), scopes_of[k] or []))
                k = j
        return tokens

    @staticmethod
    def paint(scopes_of, m, base, captures):
        for k in range(m.start(), m.end()):
            scopes_of[k] = list(base)
        for group, capture in sorted(captures.items(), key=lambda c: int(c[0])):
            g = int(group)
            if g <= (m.re.groups) and m.start(g) >= 0 and "name" in capture:
                for k in range(m.start(g), m.end(g)):
                    scopes_of[k] = scopes_of[k] + [capture["name"]]


def main():
    grammar = Grammar(sys.argv[1])
    cases = json.load(open(sys.argv[2]))
    failures = 0
    for case in cases:
        tokens = grammar.tokenize(case["source"])
        at = 0
        for text, scope in case["tokens"]:
            while at < len(tokens) and tokens[at][0] != text:
                at += 1
            if at == len(tokens):
                print(f"FAIL {case['source']!r}: no token {text!r} (after the ones before it)")
                print("  tokens:", tokens)
                failures += 1
                break
            scopes = tokens[at][1]
            ok = scope[1:] not in scopes if scope.startswith("!") else scope in scopes
            if not ok:
                print(f"FAIL {case['source']!r}: {text!r} has scopes {scopes}, expected {scope}")
                failures += 1
            at += 1
    print(f"{len(cases)} snippets, {failures} failures")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
