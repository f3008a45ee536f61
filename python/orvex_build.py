"""The build backend of the orvex package: makes its wheel and source archive with the standard
library alone, so that pip installs it offline (its build environment needs nothing fetched).

The metadata lives here and the version in orvex/__init__.py. A wheel built from a folder that
also holds libOrvex_Packer_U.so* in orvex/ (the build copies it there) carries the library and is
tagged for this platform; otherwise it is pure Python and finds the library at run time."""

import base64
import hashlib
import io
import os
import re
import sysconfig
import tarfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
NAME = "orvex"
SUMMARY = "LZMA packed buffers and archives: a Python interface to libOrvex_Packer_U"


def _version():
    with open(os.path.join(HERE, NAME, "__init__.py"), encoding="utf-8") as f:
        return re.search(r'^__version__ = "([^"]+)"', f.read(), re.M).group(1)


def _metadata():
    return (
        "Metadata-Version: 2.1\nName: %s\nVersion: %s\nSummary: %s\nRequires-Python: >=3.8\n"
        "Classifier: Operating System :: POSIX :: Linux\nClassifier: Typing :: Typed\n" % (NAME, _version(), SUMMARY)
    )


def _package_files():
    """The files of the package, as (path in the wheel, path on disk), sorted."""
    found = []
    for folder, dirs, files in os.walk(os.path.join(HERE, NAME)):
        dirs[:] = sorted(d for d in dirs if d != "__pycache__")
        for name in sorted(files):
            if name.endswith((".pyc", ".pyo")):
                continue
            disk = os.path.join(folder, name)
            found.append((os.path.relpath(disk, HERE).replace(os.sep, "/"), disk))
    return found


def _carries_library(files):
    return any(os.path.basename(arc).startswith("libOrvex_Packer_U.so") for arc, _ in files)


def _write_wheel(wheel_directory, entries, pure):
    """entries: (path in the wheel, bytes). Returns the wheel's file name."""
    tag = "py3-none-any" if pure else "py3-none-" + re.sub(r"[-.]", "_", sysconfig.get_platform())
    dist_info = "%s-%s.dist-info" % (NAME, _version())
    wheel = "Wheel-Version: 1.0\nGenerator: orvex_build\nRoot-Is-Purelib: %s\nTag: %s\n" % (
        "true" if pure else "false", tag)
    entries = list(entries) + [
        (dist_info + "/METADATA", _metadata().encode()),
        (dist_info + "/WHEEL", wheel.encode()),
    ]
    record = []
    for arc, data in entries:
        digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
        record.append("%s,sha256=%s,%d" % (arc, digest, len(data)))
    record.append(dist_info + "/RECORD,,")
    entries.append((dist_info + "/RECORD", ("\n".join(record) + "\n").encode()))
    filename = "%s-%s-%s.whl" % (NAME, _version(), tag)
    with zipfile.ZipFile(os.path.join(wheel_directory, filename), "w", zipfile.ZIP_DEFLATED) as zf:
        for arc, data in entries:
            info = zipfile.ZipInfo(arc, date_time=(2026, 1, 1, 0, 0, 0))
            info.external_attr = (0o755 if arc.endswith(".so") or ".so." in arc else 0o644) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            zf.writestr(info, data)
    return filename


def _read(path):
    with open(path, "rb") as f:
        return f.read()


def write_dist_info(site_directory, installer):
    """Writes the .dist-info folder of the package as installed beside orvex/ in site_directory
    by another installer than pip (CMake's install rule, the Debian package), so that
    importlib.metadata and pip list see it: METADATA, INSTALLER naming that installer,
    top_level.txt, and a RECORD of the package's files without hashes, as Debian's own Python
    packages keep it (python3 byte-compiles beside the files once installed). Returns the
    folder's name."""
    dist_info = "%s-%s.dist-info" % (NAME, _version())
    written = {"INSTALLER": installer + "\n", "METADATA": _metadata(), "top_level.txt": NAME + "\n"}
    os.makedirs(os.path.join(site_directory, dist_info), exist_ok=True)
    for name, text in written.items():
        with open(os.path.join(site_directory, dist_info, name), "w", encoding="utf-8") as f:
            f.write(text)
    record = [arc for arc, _ in _package_files()] + [dist_info + "/" + name for name in sorted(written)]
    with open(os.path.join(site_directory, dist_info, "RECORD"), "w", encoding="utf-8") as f:
        f.write("".join(path + ",,\n" for path in record + [dist_info + "/RECORD"]))
    return dist_info


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def get_requires_for_build_editable(config_settings=None):
    return []


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    files = _package_files()
    return _write_wheel(wheel_directory, [(arc, _read(disk)) for arc, disk in files], not _carries_library(files))


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    return _write_wheel(wheel_directory, [(NAME + ".pth", (HERE + "\n").encode())], True)


def build_sdist(sdist_directory, config_settings=None):
    root = "%s-%s" % (NAME, _version())
    filename = root + ".tar.gz"
    with tarfile.open(os.path.join(sdist_directory, filename), "w:gz", format=tarfile.PAX_FORMAT) as tar:
        members = [("pyproject.toml", _read(os.path.join(HERE, "pyproject.toml"))),
                   ("orvex_build.py", _read(os.path.join(HERE, "orvex_build.py"))),
                   ("PKG-INFO", _metadata().encode())]
        members += [(arc, _read(disk)) for arc, disk in _package_files() if not _carries_library([(arc, disk)])]
        for arc, data in members:
            info = tarfile.TarInfo(root + "/" + arc)
            info.size = len(data)
            info.mode = 0o644
            tar.addfile(info, io.BytesIO(data))
    return filename


if __name__ == "__main__":
    # python3 -B orvex_build.py dist-info SITE_DIRECTORY INSTALLER (the build's install rule)
    import sys

    if len(sys.argv) != 4 or sys.argv[1] != "dist-info":
        sys.exit("usage: orvex_build.py dist-info SITE_DIRECTORY INSTALLER")
    write_dist_info(sys.argv[2], sys.argv[3])
