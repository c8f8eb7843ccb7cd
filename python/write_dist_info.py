"""Writes the .dist-info of the package that `cmake --install` put in a
folder, as pip would have: METADATA from pyproject.toml, INSTALLER, and a
RECORD of every file of the package with its hash, so that pip lists the
package and `pip uninstall xmbox` removes it whole.

    write_dist_info.py PYPROJECT SITE_DIR
"""
import base64
import hashlib
import pathlib
import re
import sys

try:
    import tomllib
except ImportError:  # before Python 3.11
    tomllib = None


def read_project(pyproject):
    with open(pyproject, "rb") as f:
        if tomllib is not None:
            return tomllib.load(f)["project"]
        text = f.read().decode()
    # The [project] table's plain strings, without the extras.
    table = text.split("[project]", 1)[1].split("\n[", 1)[0]
    return dict(re.findall(r'^([a-z-]+) = "([^"]*)"$', table, re.M))


def metadata(project):
    lines = ["Metadata-Version: 2.1", "Name: " + project["name"],
             "Version: " + project["version"], "Summary: " + project["description"]]
    if "requires-python" in project:
        lines.append("Requires-Python: " + project["requires-python"])
    for extra, requirements in sorted(project.get("optional-dependencies", {}).items()):
        lines.append("Provides-Extra: " + extra)
        lines += [f"Requires-Dist: {r} ; extra == '{extra}'" for r in requirements]
    return "\n".join(lines) + "\n"


def record_line(site, path):
    data = path.read_bytes()
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{path.relative_to(site).as_posix()},sha256={digest},{len(data)}"


def main(pyproject, site):
    site = pathlib.Path(site)
    project = read_project(pyproject)
    name = project["name"]
    info = site / f"{name}-{project['version']}.dist-info"
    # An older version's record would make pip see two.
    for old in site.glob(f"{name}-*.dist-info"):
        if old != info:
            for f in old.iterdir():
                f.unlink()
            old.rmdir()
    info.mkdir(exist_ok=True)
    (info / "METADATA").write_text(metadata(project))
    (info / "INSTALLER").write_text("cmake\n")
    (info / "top_level.txt").write_text(name + "\n")
    files = [p for p in sorted((site / name).rglob("*"))
             if p.is_file() and "__pycache__" not in p.parts]
    files += [info / "METADATA", info / "INSTALLER", info / "top_level.txt"]
    record = [record_line(site, p) for p in files]
    record.append(f"{(info / 'RECORD').relative_to(site).as_posix()},,")
    (info / "RECORD").write_text("\n".join(record) + "\n")


if __name__ == "__main__":
    main(*sys.argv[1:])
