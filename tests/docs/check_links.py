#!/usr/bin/env python3
"""Checks the relative links of the project's Markdown pages: every linked file exists, and every
#anchor names a heading of the page it points into (the anchors GitHub makes from headings).

    check_links.py ROOT [FILE.md ...]

Without files it checks README.md and every page under docs/. Links to other sites (a scheme such
as https: or mailto:) are left alone: the tests run without a network. Exit code 0 when every link
resolves, 1 with one line per broken link otherwise."""
import pathlib
import re
import sys

LINK = re.compile(r"(?<!\!)\[(?:[^\]\\]|\\.)*\]\(([^()\s]+)(?:\s+\"[^\"]*\")?\)")
FENCE = re.compile(r"^\s*(```|~~~)")
HEADING = re.compile(r"^(#{1,6})\s+(.*?)\s*#*\s*$")


def anchor_of(heading):
    """GitHub's anchor of a heading: the text without markup, lower case, punctuation dropped,
    spaces turned into hyphens."""
    text = re.sub(r"`([^`]*)`", r"\1", heading)
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", text)
    text = text.strip().lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def lines_outside_code(path):
    inside = False
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        if FENCE.match(line):
            inside = not inside
            continue
        if not inside:
            yield number, line


def anchors(path, cache={}):
    if path not in cache:
        seen = {}
        found = set()
        for _, line in lines_outside_code(path):
            match = HEADING.match(line)
            if not match:
                continue
            base = anchor_of(match.group(2))
            count = seen.get(base, 0)
            seen[base] = count + 1
            found.add(base if count == 0 else f"{base}-{count}")
        cache[path] = found
    return cache[path]


def check(root, page):
    problems = []
    for number, line in lines_outside_code(page):
        # Inline code may show link syntax without being a link.
        for match in LINK.finditer(re.sub(r"`[^`]*`", "", line)):
            target = match.group(1)
            if re.match(r"^[a-zA-Z][a-zA-Z0-9+.-]*:", target):
                continue
            file_part, _, fragment = target.partition("#")
            linked = (page.parent / file_part).resolve() if file_part else page.resolve()
            where = f"{page.relative_to(root)}:{number}: {target}"
            if not linked.exists():
                problems.append(f"{where}: no such file")
            elif root.resolve() not in linked.parents and linked != root.resolve():
                problems.append(f"{where}: points outside the repository")
            elif fragment and linked.suffix == ".md" and fragment not in anchors(linked):
                problems.append(f"{where}: no heading with the anchor #{fragment}")
            elif fragment and linked.suffix != ".md":
                problems.append(f"{where}: an anchor into a file that is not a Markdown page")
    return problems


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    root = pathlib.Path(argv[1])
    pages = [pathlib.Path(p) for p in argv[2:]] or [root / "README.md", *sorted((root / "docs").glob("**/*.md"))]
    problems = [p for page in pages for p in check(root, page)]
    for problem in problems:
        print(problem, file=sys.stderr)
    print(f"check_links: {len(pages)} pages, {len(problems)} broken links", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
