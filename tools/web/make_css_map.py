#!/usr/bin/env python3
"""Writes the source map of a hand-written style sheet: each line maps onto itself.

The page's style sheets are written by hand, so their maps are identities; the web view's
inspector then shows the sheet under its own name. Run after editing a sheet:

    python3 tools/web/make_css_map.py editor/web/lib/css/Orvale.css
"""

import json
import os
import sys


def identity_map(css_path):
    with open(css_path, encoding="utf-8") as f:
        line_count = len(f.read().split("\n"))
    name = os.path.basename(css_path)
    # Segments are base64 VLQ: "AAAA" starts at line 0, "AACA" moves one source line down.
    mappings = ";".join(["AAAA"] + ["AACA"] * (line_count - 1))
    return {"version": 3, "file": name, "sources": [name], "names": [], "mappings": mappings}


def main(css_path):
    with open(css_path + ".map", "w", encoding="utf-8") as f:
        json.dump(identity_map(css_path), f, separators=(",", ":"))
        f.write("\n")


if __name__ == "__main__":
    main(sys.argv[1])
