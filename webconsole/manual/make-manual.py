#!/usr/bin/python3
"""Turns the administrator's manual (Markdown) into help.pdf.

Usage: make-manual.py SOURCE.md STYLE.css OUTPUT.pdf
Pictures are found relative to the source's folder.
"""
import pathlib
import sys

import markdown
import weasyprint


def main(argv):
    if len(argv) != 4 or argv[1] in ("-h", "--help"):
        print(__doc__.strip(), file=sys.stderr if len(argv) != 2 else sys.stdout)
        return 0 if len(argv) == 2 else 2
    source, style, output = (pathlib.Path(a) for a in argv[1:])
    body = markdown.markdown(source.read_text(encoding="utf-8"),
                             extensions=["tables", "toc"])
    title = source.read_text(encoding="utf-8").splitlines()[0].lstrip("# ").strip()
    html = (f'<!DOCTYPE html><html lang="zh-CN"><head><meta charset="utf-8">'
            f"<title>{title}</title></head><body>{body}</body></html>")
    doc = weasyprint.HTML(string=html, base_url=str(source.parent.resolve()) + "/")
    tmp = output.with_name(output.name + ".part")
    doc.write_pdf(tmp, stylesheets=[weasyprint.CSS(filename=str(style))])
    tmp.replace(output)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
