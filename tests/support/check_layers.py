#!/usr/bin/env python3
"""Checks that the libraries call only downward.

check_layers.py ROOT    prints every upward include or link under ROOT, and every GL link of
                        the core or its unit tests; exit 1 if any
check_layers.py --self-test    runs the checker on small trees with known faults
"""
import os
import re
import sys
import tempfile

# The engine's libraries from the bottom up: folder and library name. A folder may include
# the headers of its own and lower folders and link only lower libraries.
ENGINE_LAYERS = [
    ("engine/math", "ge_math"),
    ("engine/base", "ge_base"),
    ("engine/platform", "ge_platform"),
    ("engine/audio", "ge_audio"),
    ("engine/renderer", "ge_renderer"),
    ("engine/2d", "ge_2d"),
    ("engine/physics", "ge_physics"),
    ("engine/actions", "ge_actions"),
    ("engine/3d", "ge_3d"),
    ("engine/ui", "ge_ui"),
    ("engine/services", "ge_services"),
    ("engine/editor-support", "ge_studio"),
    ("engine/network", "ge_network"),
    ("engine/extensions", "ge_extensions"),
]
# Build files that must not link the GL or window libraries: the core and its unit tests.
NO_GL = ["engine/math/CMakeLists.txt", "engine/base/CMakeLists.txt",
         "tests/engine/math/CMakeLists.txt", "tests/engine/base/CMakeLists.txt"]
GL_LIBRARY = re.compile(r"\b(OpenGL::\w+|glfw|X11::\w+|ge_platform|zx_test_gl)\b")
# Trees that must not include the given folders.
FORBIDDEN = {
    "public/kyui": ["application/", "desktop/"],
}
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c", ".inl")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
LIBRARY = re.compile(r"\bge_[A-Za-z0-9_]+\b")


def sources(root, folder):
    top = os.path.join(root, folder)
    for base, _, files in os.walk(top):
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES) or name == "CMakeLists.txt":
                yield os.path.join(base, name)


def rank_of_include(path):
    for rank, (folder, _) in enumerate(ENGINE_LAYERS):
        if path.startswith(folder + "/"):
            return rank
    return None


def check(root):
    faults = []
    libraries = {name: rank for rank, (_, name) in enumerate(ENGINE_LAYERS)}
    for rank, (folder, library) in enumerate(ENGINE_LAYERS):
        for path in sources(root, folder):
            rel = os.path.relpath(path, root)
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            if os.path.basename(path) == "CMakeLists.txt":
                for name in LIBRARY.findall(text):
                    if name in libraries and libraries[name] > rank:
                        faults.append(f"{rel}: {library} links the higher library {name}")
                continue
            for included in INCLUDE.findall(text):
                other = rank_of_include(included)
                if other is not None and other > rank:
                    faults.append(f"{rel}: includes {included} of the higher "
                                  f"library {ENGINE_LAYERS[other][1]}")
    for rel in NO_GL:
        path = os.path.join(root, rel)
        if os.path.exists(path):
            with open(path, encoding="utf-8", errors="replace") as f:
                for name in GL_LIBRARY.findall(f.read()):
                    faults.append(f"{rel}: links {name}, which brings in GL")
    for folder, banned in FORBIDDEN.items():
        for path in sources(root, folder):
            if path.endswith("CMakeLists.txt"):
                continue
            rel = os.path.relpath(path, root)
            with open(path, encoding="utf-8", errors="replace") as f:
                for included in INCLUDE.findall(f.read()):
                    if any(included.startswith(prefix) for prefix in banned):
                        faults.append(f"{rel}: includes {included}")
    return faults


def self_test():
    cases = [
        # (files, number of faults expected)
        ({"engine/base/A.cpp": '#include "engine/math/Vec2.h"\n#include "engine/base/A.h"\n'}, 0),
        ({"engine/base/A.cpp": '#include "engine/platform/FileUtils.h"\n'}, 1),
        ({"engine/platform/Image.h": '  #  include "engine/renderer/Texture2D.h"\n'}, 1),
        ({"engine/2d/CMakeLists.txt": "target_link_libraries(ge_2d PRIVATE ge_actions)\n"}, 1),
        ({"engine/2d/CMakeLists.txt": "zx_library(ge_2d PUBLIC_LIBS ge_renderer ge_base)\n"}, 0),
        ({"public/kyui/K.cpp": '#include "application/App.h"\n#include "engine/base/Ref.h"\n'}, 1),
        ({"public/kyui/httpd/H.cpp": '#include "desktop/qPane/P.h"\n'}, 1),
        ({"engine/services/S.cpp": '#include "engine/actions/ActionManager.h"\n'}, 0),
        ({"tests/engine/base/CMakeLists.txt": "zx_test(t LIBS ge_base OpenGL::GL)\n"}, 1),
        ({"engine/base/CMakeLists.txt": "target_link_libraries(ge_base PRIVATE glfw)\n"}, 1),
    ]
    failed = 0
    for files, expected in cases:
        with tempfile.TemporaryDirectory() as root:
            for rel, text in files.items():
                path = os.path.join(root, rel)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "w") as f:
                    f.write(text)
            found = check(root)
        if len(found) != expected:
            failed += 1
            print(f"case {sorted(files)}: expected {expected} faults, found {found}")
    return 1 if failed else 0


def main(argv):
    if len(argv) == 2 and argv[1] == "--self-test":
        return self_test()
    if len(argv) != 2:
        print(__doc__)
        return 2
    faults = check(argv[1])
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
