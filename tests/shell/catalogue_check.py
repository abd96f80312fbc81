#!/usr/bin/env python3
"""Fails when the English catalogue lacks a translation: lupdate run over today's sources into a
copy of it marks a new text unfinished and a removed one vanished.
  catalogue_check.py LUPDATE CATALOGUE.ts SOURCE_ROOT SOURCE_FOLDER..."""
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

lupdate, catalogue, root, folders = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
with tempfile.TemporaryDirectory() as work:
    copy = f"{work}/check.ts"
    shutil.copyfile(catalogue, copy)
    subprocess.run([lupdate, "-silent", "-locations", "none", "-I", root, *folders, "-ts", copy], check=True)
    faults = []
    for context in ET.parse(copy).getroot().iter("context"):
        name = context.findtext("name")
        for message in context.iter("message"):
            translation = message.find("translation")
            forms = [f.text for f in translation.iter("numerusform")] or [translation.text]
            kind = translation.get("type")
            if kind or not all(forms):
                faults.append(f"{name}: {message.findtext('source')!r}: {kind or 'empty'}")
for fault in faults:
    print(fault)
print(f"{len(faults)} text(s) without an English translation" if faults else "complete")
sys.exit(1 if faults else 0)
