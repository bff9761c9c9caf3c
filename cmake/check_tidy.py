#!/usr/bin/env python3
"""Fails when clang-tidy (the checks of .clang-tidy at the top) warns about a source of the project's
own core/, gui/, cli/ or tools/, compiled as the build's compile_commands.json says.

A source found clean is remembered by a key over everything its result depends on: clang-tidy's
version, .clang-tidy, the compile command and the source's preprocessed text (so every header it
reads), with the source and build folders taken out so that clones in other folders share it. A
later run checks only the sources whose key it has not seen clean; findings are never remembered.
The keys are empty files in the cache folder (KELMORA_TIDY_CACHE, else ~/.cache/kelmora-tidy);
keys unused for 30 days are removed.

The static analyser runs in its shallow mode, which follows fewer calls into other functions: the
deep one takes several times as long here.

    check_tidy.py --clang-tidy BIN --source-dir DIR --build-dir DIR [--jobs N]
"""

import argparse
import concurrent.futures
import hashlib
import json
import os
import re
import shlex
import subprocess
import sys
import time

OWN_FOLDERS = ("core", "gui", "cli", "tools")
SHALLOW = ["-extra-arg=-Xclang", "-extra-arg=-analyzer-config", "-extra-arg=-Xclang", "-extra-arg=mode=shallow"]
KEEP_DAYS = 30


def arguments_of(entry):
    if "arguments" in entry:
        return list(entry["arguments"])
    return shlex.split(entry["command"])


def preprocessed(entry, source_dir, build_dir):
    """The source's preprocessed text with the folders replaced, or None when it cannot be made."""
    args = arguments_of(entry)
    # The compile command's own compiler, asked for the preprocessed text instead of the object;
    # without line markers, which name the folders.
    out = []
    skip = False
    for arg in args:
        if skip:
            skip = False
            continue
        if arg == "-o":
            skip = True
            continue
        if arg == "-c" or arg.startswith("-o"):
            continue
        out.append(arg)
    out += ["-E", "-P", "-o", "-"]
    try:
        text = subprocess.run(out, cwd=entry["directory"], capture_output=True, check=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return None
    return text.replace(build_dir.encode(), b"@BUILD@").replace(source_dir.encode(), b"@SOURCE@")


def key_of(entry, common, source_dir, build_dir):
    text = preprocessed(entry, source_dir, build_dir)
    if text is None:
        return None
    command = " ".join(arguments_of(entry)).replace(build_dir, "@BUILD@").replace(source_dir, "@SOURCE@")
    digest = hashlib.sha256(common)
    digest.update(command.encode())
    digest.update(b"\0")
    digest.update(text)
    return digest.hexdigest()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--clang-tidy", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    options = parser.parse_args()
    source_dir = os.path.realpath(options.source_dir)
    build_dir = os.path.realpath(options.build_dir)

    database = os.path.join(build_dir, "compile_commands.json")
    if not os.path.exists(database):
        sys.exit(f"No {database}: configure with CMAKE_EXPORT_COMPILE_COMMANDS")
    own = re.compile("^" + re.escape(source_dir) + "/(" + "|".join(OWN_FOLDERS) + ")/")
    entries = {}
    with open(database, encoding="utf-8") as stream:
        for entry in json.load(stream):
            path = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
            if own.match(path):
                entries.setdefault(path, entry)

    version = subprocess.run([options.clang_tidy, "--version"], capture_output=True, check=True).stdout
    with open(os.path.join(source_dir, ".clang-tidy"), "rb") as stream:
        config = stream.read()
    common = version + b"\0" + config + b"\0" + " ".join(SHALLOW).encode() + b"\0"

    cache = os.environ.get("KELMORA_TIDY_CACHE") or os.path.join(
        os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"), "kelmora-tidy")
    os.makedirs(cache, exist_ok=True)

    header_filter = "^" + re.escape(source_dir) + "/(" + "|".join(OWN_FOLDERS) + ")/"

    def check(path):
        key = key_of(entries[path], common, source_dir, build_dir)
        marker = os.path.join(cache, key) if key else None
        if marker and os.path.exists(marker):
            os.utime(marker)
            return path, True, "", True
        result = subprocess.run(
            [options.clang_tidy, "-p", build_dir, "--quiet", f"--header-filter={header_filter}", *SHALLOW, path],
            cwd=source_dir, capture_output=True, text=True)
        clean = result.returncode == 0
        if clean and marker:
            with open(marker, "w", encoding="utf-8"):
                pass
        findings = re.sub(r"(^|\n)[0-9]+ warnings? (and [0-9]+ errors? )?generated\.", "", result.stdout + result.stderr)
        findings = re.sub(r"(^|\n)Suppressed [^\n]*\n?", r"\1", findings)
        findings = re.sub(r"(^|\n)Use -header-filter[^\n]*\n?", r"\1", findings)
        return path, clean, findings.strip(), False

    failed = []
    reused = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, options.jobs)) as pool:
        for path, clean, findings, cached in pool.map(check, sorted(entries)):
            reused += cached
            if not clean:
                failed.append(path)
                print(findings or f"clang-tidy failed on {path}", flush=True)

    now = time.time()
    for name in os.listdir(cache):
        marker = os.path.join(cache, name)
        try:
            if now - os.stat(marker).st_mtime > KEEP_DAYS * 86400:
                os.remove(marker)
        except OSError:
            pass

    print(f"clang-tidy: {len(entries)} sources, {reused} found clean before, {len(entries) - reused} checked now")
    if failed:
        print("clang-tidy found problems in (fix them, or give a reason in .clang-tidy):\n  " + "\n  ".join(failed))
        return 1
    if not entries:
        print(f"clang-tidy: no sources of {', '.join(OWN_FOLDERS)} in {database}")
        return 1
    print("clang-tidy: no findings")
    return 0


if __name__ == "__main__":
    sys.exit(main())
