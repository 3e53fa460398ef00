#!/usr/bin/env python3
"""Assembles the page: the site folder (the page's files as they are served)
and the one-file page, which carries its style, scripts, worker and the three
codec modules inline, so that it works when opened from disk. The site holds
a copy of the one-file page too, so that wherever the site is, the page that
opens from disk is beside its index.html."""

import argparse
import base64
import gzip
import hashlib
import json
import pathlib
import re
import shutil
import sys

# page.js is served bundled with its imports (one request, one module to
# link); codec.js and characters.js stay beside it for the worker and for
# anyone who imports the codec.
SITE_FILES = ["page.css", "characters.js", "codec.js", "codec-worker.js"]
ONE_FILE = "file-scanner.html"
# The inline script of index.html: it starts compiling the codec module.
PRELOAD = re.compile(r"<script>\n.*?</script>\n", re.S)

IMPORT = re.compile(r"^import \{[^}]*\} from '\./[a-z-]+\.js';\n", re.M)
EXPORT = re.compile(r"^export (?=(async )?function |const |let |class )", re.M)


def bundle(*sources):
    """ES modules as one: their imports of one another dropped, their exports
    made plain declarations."""
    parts = []
    declared = set()
    for source in sources:
        # One scope for all: a name that two modules declare would end it.
        for name in re.findall(r"^(?:export )?(?:const|let|class|(?:async )?function\*?) ([\w$]+)", source, re.M):
            if name in declared:
                sys.exit(f"assemble: two modules declare {name}")
            declared.add(name)
        text = IMPORT.sub("", source)
        text = EXPORT.sub("", text)
        if re.search(r"^\s*(import|export)\b", text, re.M):
            sys.exit("assemble: an import or export that the bundle cannot take")
        parts.append(text)
    return "\n".join(parts)


def script_safe(text):
    # Nothing inside an inline script may close it.
    return text.replace("</", "<\\/")


def csp_hash(text):
    return "'sha256-" + base64.b64encode(hashlib.sha256(text.encode()).digest()).decode() + "'"


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--source", required=True, type=pathlib.Path)
    p.add_argument("--plain", required=True, type=pathlib.Path)
    p.add_argument("--simd", required=True, type=pathlib.Path)
    p.add_argument("--relaxed", required=True, type=pathlib.Path)
    p.add_argument("--site", required=True, type=pathlib.Path)
    p.add_argument("--page", required=True, type=pathlib.Path)
    a = p.parse_args()

    if a.site.exists():
        shutil.rmtree(a.site)
    a.site.mkdir(parents=True)
    for name in SITE_FILES:
        shutil.copyfile(a.source / name, a.site / name)
    shutil.copyfile(a.plain, a.site / "codec.wasm")
    shutil.copyfile(a.simd, a.site / "codec-simd.wasm")
    shutil.copyfile(a.relaxed, a.site / "codec-relaxed.wasm")

    read = lambda name: (a.source / name).read_text(encoding="utf-8")
    html = read("index.html")
    codec = read("codec.js")
    characters = read("characters.js")
    (a.site / "page.js").write_text(bundle(characters, codec, read("page.js")), encoding="utf-8")

    # The site's page: its inline script allowed by its hash.
    preload = PRELOAD.search(html)
    if not preload:
        sys.exit("assemble: index.html lacks its inline preload script")
    body = preload.group(0)[len("<script>"):-len("</script>\n")]
    site_html, n = re.subn(r"script-src 'self'", lambda _: "script-src 'self' " + csp_hash(body), html)
    if n != 1:
        sys.exit("assemble: index.html's policy lacks script-src 'self'")
    (a.site / "index.html").write_text(site_html, encoding="utf-8")

    inline = {
        "plain": base64.b64encode(a.plain.read_bytes()).decode(),
        "simd": base64.b64encode(a.simd.read_bytes()).decode(),
        "relaxed": base64.b64encode(a.relaxed.read_bytes()).decode(),
        # A classic script: the module's own address is the worker's.
        "worker": bundle(characters, codec, read("codec-worker.js")).replace(
            "import.meta.url", "self.location.href"
        ),
    }
    script = script_safe(
        "globalThis.fileScannerInline = "
        + json.dumps(inline)
        + ";\n"
        + bundle(characters, codec, read("page.js"))
    )
    style = read("page.css")
    # The same policy as the site's, with the inline script and style named
    # by their hashes, and the worker made from the page's own source.
    policy = (
        "default-src 'none'; script-src " + csp_hash(script) + " 'wasm-unsafe-eval'; style-src "
        + csp_hash(style) + "; worker-src blob:; img-src data:; base-uri 'none'; form-action 'none'"
    )
    replacements = [
        (r'<meta http-equiv="Content-Security-Policy" content="[^"]*">',
         '<meta http-equiv="Content-Security-Policy" content="' + policy + '">'),
        (r'<link rel="stylesheet" href="page.css">', "<style>" + style + "</style>"),
        (r'<script type="module" src="page.js"></script>', '<script type="module">' + script + "</script>"),
    ]
    # Nothing to fetch ahead: everything is in the page.
    html, m = PRELOAD.subn("", html)
    if m != 1:
        sys.exit("assemble: index.html lacks its inline preload script")
    for pattern, replacement in replacements:
        html, n = re.subn(pattern, lambda _: replacement, html)
        if n != 1:
            sys.exit(f"assemble: index.html lacks {pattern}")
    a.page.write_text(html, encoding="utf-8")
    shutil.copyfile(a.page, a.site / ONE_FILE)

    zipped = sum(len(gzip.compress(f.read_bytes(), 9)) for f in a.site.iterdir() if f.name != ONE_FILE)
    print(f"site: {zipped} bytes gzipped; one-file page: {a.page.stat().st_size} bytes")


if __name__ == "__main__":
    main()
