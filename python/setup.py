"""Builds the extension with the project's CMake (the package lives in the
repository's python/ folder and needs the rest of the tree): configures a
build of the reader library, the module and the extension alone, and
copies the extension and the shared objects it loads into the package,
where the extension's RPATH ($ORIGIN) finds them.

Everything is built out of the source tree, in a temporary folder removed
at the end, so that `pip install ./python` leaves nothing in python/; the
build runs as many jobs as the machine has cores, or XMBOX_BUILD_JOBS."""
import atexit
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent
OUT = pathlib.Path(tempfile.mkdtemp(prefix="xmbox-python-build-"))
atexit.register(shutil.rmtree, OUT, ignore_errors=True)


def build_jobs():
    explicit = os.environ.get("XMBOX_BUILD_JOBS")
    if explicit:
        return explicit
    try:
        return str(len(os.sched_getaffinity(0)))
    except AttributeError:
        return str(os.cpu_count() or 2)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        build.mkdir(parents=True, exist_ok=True)
        jobs = build_jobs()
        print(f"xmbox: building in {build} with {jobs} jobs", flush=True)
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                        # -O2, as the project's presets: GCC 12 at -O3 warns
                        # falsely (-Wrestrict) in the reader's rendering.
                        "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG",
                        # Linked with the RPATHs of an install ($ORIGIN): the
                        # package carries what it loads.
                        "-DCMAKE_BUILD_WITH_INSTALL_RPATH=ON",
                        "-DXMBOX_BUILD_PYTHON=ON", "-DXMBOX_BUILD_TESTS=OFF",
                        "-DXMBOX_BUILD_CLI=OFF", "-DXMBOX_BUILD_BENCH=OFF",
                        "-DPython_EXECUTABLE=" + sys.executable], check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "xmbox_python", "-j", jobs],
                       check=True)
        target = pathlib.Path(self.get_ext_fullpath(ext.name)).resolve().parent
        target.mkdir(parents=True, exist_ok=True)
        built = build / "python" / "xmbox"
        shutil.copy2(next(built.glob("_xmbox*.so")), target)
        for name in ("libxmbox.so", "libxmbox_platform.so", "libxmbox-reader.so.0"):
            shutil.copy2(build / "bin" / name, target / name)


setup(ext_modules=[Extension("xmbox._xmbox", sources=[])], cmdclass={"build_ext": CMakeBuild},
      options={"build": {"build_base": str(OUT / "build")}, "egg_info": {"egg_base": str(OUT)}})
