#!/usr/bin/env python3
"""Checks that the declared library graph is the real one, and that the README says so.

For every folder of src/ that is a library of ours:
  - each library of ours that its CMakeLists.txt links has an include of that folder behind it
    (an edge without one is a dependency that nothing uses);
  - the "may use" column of the README's Layout table names exactly the folders it links.
(An include without a link edge does not compile: each library sees only the headers of the
libraries it links.)

Run as the CTest test layout.graph; prints every disagreement and exits 1 when there is one.
"""
import pathlib
import re
import sys

root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
src = root / "src"

# The folder's library targets, as its CMakeLists.txt names them (the shell has two, the
# headless driver is an executable).
TARGET_FOLDER = {}
for folder in sorted(p.name for p in src.iterdir() if (p / "CMakeLists.txt").exists()):
    TARGET_FOLDER["quorvane_" + folder] = folder
TARGET_FOLDER["quorvane-headless"] = "headless"
TARGET_FOLDER["quorvane_shell_support"] = "shell"
TARGET_FOLDER["quorvane_gtk_shell"] = "shell"

problems = []


def linked_folders(folder):
    """Folders of ours that the folder's targets link (their own folder left out)."""
    text = (src / folder / "CMakeLists.txt").read_text()
    text = re.sub(r"#[^\n]*", "", text)
    out = set()
    for m in re.finditer(r"target_link_libraries\(\s*([\w-]+)([^)]*)\)", text):
        if TARGET_FOLDER.get(m.group(1)) != folder:
            continue
        for item in m.group(2).split():
            dep = TARGET_FOLDER.get(item)
            if dep and dep != folder:
                out.add(dep)
    return out


def included_folders(folder):
    out = set()
    for f in (src / folder).iterdir():
        if f.suffix in (".cpp", ".hpp", ".h", ".in"):
            out.update(re.findall(r'^\s*#\s*include\s+"([a-z_]+)/', f.read_text(), re.M))
    out.discard(folder)
    return out


def readme_table():
    text = (root / "README.md").read_text()
    section = text.split("## Layout", 1)[1].split("\n## ", 1)[0]
    table = {}
    for line in section.splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) != 3:
            continue
        folders = re.findall(r"`src/([a-z_]+)`", cells[0])
        uses = set() if cells[2].strip() in ("nothing of ours", "") else {u.strip() for u in cells[2].split(",")}
        for f in folders:
            table[f] = uses
    return table


table = readme_table()
libraries = sorted(set(TARGET_FOLDER.values()))
for folder in libraries:
    if not (src / folder / "CMakeLists.txt").exists():
        continue
    links = linked_folders(folder)
    includes = included_folders(folder)
    for unused in sorted(links - includes):
        problems.append(f"src/{folder} links {unused} but includes nothing of it")
    if folder not in table:
        problems.append(f"README.md's Layout table has no row for src/{folder}")
    elif table[folder] != links:
        problems.append(
            f"README.md's Layout table says src/{folder} may use {', '.join(sorted(table[folder])) or 'nothing of ours'}, "
            f"but its CMakeLists.txt links {', '.join(sorted(links)) or 'nothing of ours'}")
for folder in sorted(set(table) - set(libraries)):
    problems.append(f"README.md's Layout table names src/{folder}, which is no library")

for p in problems:
    print(p, file=sys.stderr)
sys.exit(1 if problems else 0)
