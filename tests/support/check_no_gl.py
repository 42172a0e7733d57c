#!/usr/bin/env python3
"""Checks that a built program links no GL, GLFW or X11.

check_no_gl.py PROGRAM LIBRARY    reads the program's link line from the build tree (Ninja's
                                  build.ninja or the Makefile generator's link.txt) and the
                                  shared libraries it needs (readelf -d); prints what brings
                                  in GL, GLFW or X11 and exits 1 if anything does. LIBRARY
                                  (a file name such as libdcmsdk.a) must be on the link line,
                                  so that the line read is the program's.
check_no_gl.py --self-test        runs the checks on link lines and lists with known faults
"""
import os
import re
import subprocess
import sys

# -lGL, libGL.so.1, /usr/lib/.../libglfw.so.3, libX11.so, libxcb.so, OpenGL's dispatch
# libraries and the X11 extension libraries GLFW brings.
GL = re.compile(r"(?:^|[/\s])(?:-l|lib)(GL|GLX|GLU|GLdispatch|GLESv1_CM|GLESv2|OpenGL|EGL|glfw|"
                r"X11|Xext|Xrandr|Xi|Xcursor|Xinerama|Xxf86vm|xcb)(?=$|[.\s])")
NEEDED = re.compile(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]")


def ninja_link_line(build_dir, program):
    """The LINK_LIBRARIES and LINK_FLAGS of the program's build statement, or None."""
    path = os.path.join(build_dir, "build.ninja")
    if not os.path.exists(path):
        return None
    output = os.path.relpath(program, build_dir)
    lines = []
    inside = False
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            if line.startswith("build "):
                outputs = line[len("build "):].split(":", 1)[0].split()
                inside = output in outputs and "_EXECUTABLE_LINKER_" in line
                continue
            if inside:
                if not line.startswith(" "):
                    inside = False
                    continue
                name, _, value = line.strip().partition(" = ")
                if name in ("LINK_LIBRARIES", "LINK_FLAGS"):
                    lines.append(value)
    return " ".join(lines) if lines else None


def link_line(program):
    """The command that linked the program, from the build tree that holds it."""
    folder = os.path.dirname(os.path.abspath(program))
    name = os.path.basename(program)
    link_txt = os.path.join(folder, "CMakeFiles", name + ".dir", "link.txt")
    if os.path.exists(link_txt):
        with open(link_txt, encoding="utf-8", errors="replace") as f:
            return f.read()
    while True:
        if os.path.exists(os.path.join(folder, "CMakeCache.txt")):
            return ninja_link_line(folder, os.path.abspath(program))
        parent = os.path.dirname(folder)
        if parent == folder:
            return None
        folder = parent


def needed(program):
    result = subprocess.run(["readelf", "-d", program], capture_output=True, text=True)
    if result.returncode != 0:
        return None
    return NEEDED.findall(result.stdout)


def faults_of(line, libraries, required):
    """What of the link line and the needed libraries brings in GL."""
    faults = []
    if line is None:
        faults.append("no link line found in the build tree")
    else:
        if required not in line:
            faults.append(f"{required} is not on the link line: not the program's line")
        for match in GL.finditer(line):
            faults.append(f"link line names {match.group(0).strip().lstrip('/')}")
    if not libraries:
        faults.append("readelf lists no needed libraries")
    for library in libraries or []:
        if GL.search(" " + library):
            faults.append(f"needs {library}")
    return faults


def self_test():
    clean = ("public/dcmtk/app/libdcmsdk.a public/dcmtk/app/kakadu/libdcmsdk_j2k.a "
             "/usr/lib/x86_64-linux-gnu/libdcmnet.so -lpthread /usr/lib/libgtest.a")
    libs = ["libdcmnet.so.17", "libz.so.1", "libstdc++.so.6", "libc.so.6"]
    cases = [
        # (link line, needed libraries, number of faults expected)
        (clean, libs, 0),
        (clean + " -lGL", libs, 1),
        (clean + " /usr/lib/x86_64-linux-gnu/libglfw.so.3.3", libs, 1),
        (clean + " /usr/lib/x86_64-linux-gnu/libX11.so -lxcb", libs, 2),
        (clean + " /usr/lib/x86_64-linux-gnu/libOpenGL.so /usr/lib/x86_64-linux-gnu/libGLX.so", libs, 2),
        (clean, libs + ["libGLX.so.0", "libX11.so.6"], 2),
        (clean, libs + ["libGLESv2.so.2"], 1),
        (clean.replace("libdcmsdk.a", "libother.a"), libs, 1),
        (None, libs, 1),
        (clean, [], 1),
        # Names that only look alike.
        (clean + " /usr/lib/libglib-2.0.so -lgcc_s /usr/lib/libXerces.so", libs + ["libgomp.so.1"], 0),
    ]
    failed = 0
    for line, libraries, expected in cases:
        found = faults_of(line, libraries, "libdcmsdk.a")
        if len(found) != expected:
            failed += 1
            print(f"case {line!r} {libraries}: expected {expected} faults, found {found}")
    return 1 if failed else 0


def main(argv):
    if len(argv) == 2 and argv[1] == "--self-test":
        return self_test()
    if len(argv) != 3:
        print(__doc__)
        return 2
    program, required = argv[1], argv[2]
    faults = faults_of(link_line(program), needed(program), required)
    for fault in faults:
        print(f"{program}: {fault}")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
