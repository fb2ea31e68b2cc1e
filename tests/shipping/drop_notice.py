#!/usr/bin/env python3
"""Writes a copy of a THIRD-PARTY-NOTICES.txt without one component's notice (its heading between
two rules and the text after it), for the tests that show a missing notice is refused.

    drop_notice.py COMPONENT NOTICES COPY"""
import sys

component, source, copy = sys.argv[1:4]
rule = "=" * 78 + "\n"
parts = open(source, encoding="utf-8").read().split(rule)
kept = [parts[0]]
for heading, text in zip(parts[1::2], parts[2::2]):
    if not heading.startswith(f"Component: {component} "):
        kept += [heading, text]
open(copy, "w", encoding="utf-8").write(rule.join(kept))
