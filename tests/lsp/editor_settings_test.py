#!/usr/bin/env python3
"""Checks the editor settings of editors/textmate: the indentation patterns against lines they
must and must not match, and that the VS Code manifest gives .zelk and .zelki files a language
and every grammar it names exists.

    tests/lsp/editor_settings_test.py editors/textmate
"""
import json, os, re, sys


def main():
    directory = sys.argv[1]
    failures = []
    configuration = json.load(open(os.path.join(directory, "language-configuration.json")))
    rules = configuration["indentationRules"]
    cases = [
        ("increaseIndentPattern", "length xs = case xs of", True),
        ("increaseIndentPattern", "  Cons y ys ->  -- the rest", True),
        ("increaseIndentPattern", "  Nil -> 0;", False),
        ("decreaseIndentPattern", "", False),
        ("decreaseIndentPattern", "    ", False),
        ("decreaseIndentPattern", "  Nil -> 0;", False),
        ("decreaseIndentPattern", "  ) xs", True),
        ("decreaseIndentPattern", "]", True),
    ]
    for rule, line, wanted in cases:
        if bool(re.search(rules[rule], line)) != wanted:
            failures.append(f"{rule} {'does not match' if wanted else 'matches'} {line!r}")
    manifest = json.load(open(os.path.join(directory, "package.json")))
    extensions = {e for language in manifest["contributes"]["languages"] for e in language["extensions"]}
    for wanted in (".zelk", ".zelki"):
        if wanted not in extensions:
            failures.append(f"no language for {wanted} files")
    for grammar in manifest["contributes"]["grammars"]:
        if not os.path.exists(os.path.join(directory, grammar["path"])):
            failures.append(f"no grammar file {grammar['path']}")
    for failure in failures:
        print("FAIL", failure)
    print(f"{len(cases)} lines, {len(failures)} failures")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
