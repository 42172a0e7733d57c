#!/usr/bin/env python3
"""Checks that the libraries call only downward.

check_layers.py ROOT    prints every upward include or link under ROOT, and every GL link of
                        a library or test that must stay free of GL; exit 1 if any
check_layers.py --self-test    runs the checker on small trees with known faults
"""
import os
import re
import sys
import tempfile

# Every library of the tree from the bottom up: folder and library (the program at the
# top). A library may include the headers of its own and lower libraries and link only
# lower libraries. A file belongs to the library of the longest folder below that holds
# it; where several libraries share a folder, to the one whose build lists the file, or
# lists the source of the same name (a header of its own, such as KyCreate.h, is listed in
# the build beside the sources).
LAYERS = [
    ("engine/math", "ge_math"),
    ("engine/base", "ge_base"),
    ("engine/platform", "ge_platform"),
    ("engine/audio", "ge_audio"),
    ("engine/renderer", "ge_renderer"),
    ("engine/2d", "ge_2d"),
    ("engine/physics", "ge_physics"),
    ("engine/actions", "ge_actions"),
    ("engine/3d", "ge_3d"),
    ("engine/particle3d", "ge_particle3d"),
    ("engine/navmesh", "ge_navmesh"),
    ("tools/navbuild", "zx_navbuild_lib"),
    ("engine/ui", "ge_ui"),
    ("engine/services", "ge_services"),
    ("engine/editor-support", "ge_studio"),
    ("engine/editor-support/armature", "ge_armature"),
    ("engine/editor-support/scene", "ge_scene"),
    ("engine/network", "ge_network"),
    ("engine/extensions", "ge_extensions"),
    ("public/kyui", "kyui_core"),
    ("public/kyui", "kyui_zip"),
    ("public/kyui", "kyui_functions"),
    ("public/kyui", "kyui_data"),
    ("public/kyui", "kyui_controls"),
    ("public/kyui", "kyui_discovery"),
    ("public/kyui", "kyui_lifecycle"),
    ("public/kyui/httpd", "kyui_httpd"),
    ("public/kyui/openssl", "kyui_openssl"),
    ("public/dcmtk/app/kakadu", "dcmsdk_j2k"),
    ("public/dcmtk/app", "dcmsdk"),
    ("desktop/qPane/qPane/numerics", "qpane_numerics"),
    ("public/imageSDK/viewer", "rzimagesdk"),
    ("desktop/qPane/CommonData", "qpane_common"),
    ("desktop/qPane/qLib", "qpane_mesh"),
    ("desktop/qPane/segment", "qpane_segment"),
    ("desktop/qPane/qPane", "qpane"),
    ("application/transfer", "zx_transfer"),
    ("application", "zx_app"),
    ("application/cloud", "zx_cloud"),
    ("application/remoteview", "zx_remoteview"),
    ("application/shell", "zx_kit"),
    ("application/notes", "zx_notes"),
    ("application/viewtools", "zx_viewtools"),
    ("application/browsing", "zx_browsing"),
    ("application/viewer", "zx_viewer"),
    ("application/browse", "zx_browse"),
    ("application/dicom", "zx_dicomui"),
    ("application/cloud/panels", "zx_cloud_panels"),
    ("application/startup", "zx_startup"),
    ("proj.linux", "zerbanix"),
]
# Folders whose files include nothing of ours outside them: the DICOM layer sits on DCMTK.
SELF_CONTAINED = ["public/dcmtk/app"]
# Libraries with no GL, window or X11 below them; every other library of LAYERS is on the
# GL side (it links the platform layer, directly or not).
GL_FREE = {"ge_math", "ge_base", "kyui_core", "kyui_zip", "kyui_httpd", "dcmsdk_j2k", "dcmsdk"}
# Build files of tests that must link no GL: those of the core and of the DICOM layer.
NO_GL_TESTS = ["tests/engine/math/CMakeLists.txt", "tests/engine/base/CMakeLists.txt",
               "tests/public/dcmtk/app/CMakeLists.txt",
               "tests/public/dcmtk/app/kakadu/CMakeLists.txt"]
GL_SYSTEM = re.compile(r"\b(OpenGL::\w+|glfw|X11::\w+|zx_test_gl)\b")
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c", ".inl")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
# The build commands that name a target and its sources or libraries; one level of
# parentheses inside (generator expressions hold none).
COMMAND = re.compile(r"\b(zx_library|add_library|add_executable|target_sources|"
                     r"target_link_libraries|zx_test)\s*\(([^()]*(?:\([^()]*\)[^()]*)*)\)")
KEYWORDS = {"SOURCES", "PUBLIC_LIBS", "PRIVATE_LIBS", "PUBLIC", "PRIVATE", "INTERFACE",
            "STATIC", "EXCLUDE_FROM_ALL", "LIBS"}


def strip_comments(text):
    lines = []
    for line in text.splitlines():
        quoted = False
        for i, c in enumerate(line):
            if c == '"':
                quoted = not quoted
            elif c == "#" and not quoted:
                line = line[:i]
                break
        lines.append(line)
    return "\n".join(lines)


def build_commands(path):
    """(command, target, other words) of every target command of a build file."""
    with open(path, encoding="utf-8", errors="replace") as f:
        text = strip_comments(f.read())
    for match in COMMAND.finditer(text):
        words = match.group(2).split()
        if words:
            yield match.group(1), words[0], [w for w in words[1:] if w not in KEYWORDS]


class Tree:
    def __init__(self, root):
        self.root = root
        self.rank = {name: rank for rank, (_, name) in enumerate(LAYERS)}
        self.folders = {}
        for rank, (folder, name) in enumerate(LAYERS):
            self.folders.setdefault(folder, []).append(name)
        # Folders from the longest, so a file goes to the innermost library folder.
        self.by_length = sorted(self.folders, key=len, reverse=True)
        self.owner = {}      # file of a shared folder -> library
        self.faults = []
        for folder, names in self.folders.items():
            if len(names) > 1:
                self._read_shared(folder, names)

    def _read_shared(self, folder, names):
        build = os.path.join(self.root, folder, "CMakeLists.txt")
        if not os.path.exists(build):
            return
        for command, target, words in build_commands(build):
            if target not in names or command not in ("zx_library", "add_library",
                                                      "target_sources"):
                continue
            for word in words:
                if word.endswith(SOURCE_SUFFIXES) and "/" not in word:
                    self.owner[f"{folder}/{word}"] = target
        # A header goes with the source of the same name.
        for rel, target in list(self.owner.items()):
            stem, ext = os.path.splitext(rel)
            if ext != ".h":
                self.owner.setdefault(stem + ".h", target)

    def folder_of(self, rel):
        for folder in self.by_length:
            if rel.startswith(folder + "/"):
                return folder
        return None

    def library_of(self, rel):
        """The library a file of the tree belongs to, or None (not in a library folder,
        or a file of a shared folder that no build lists)."""
        folder = self.folder_of(rel)
        if folder is None:
            return None
        names = self.folders[folder]
        if len(names) == 1:
            return names[0]
        return self.owner.get(rel)

    def files(self, folder):
        """The sources of a library folder, without the folders of other libraries."""
        top = os.path.join(self.root, folder)
        for base, dirs, names in os.walk(top):
            dirs[:] = sorted(d for d in dirs
                             if os.path.relpath(os.path.join(base, d), self.root)
                             not in self.folders)
            for name in sorted(names):
                if name.endswith(SOURCE_SUFFIXES) or name == "CMakeLists.txt":
                    yield os.path.relpath(os.path.join(base, name), self.root)

    def resolve(self, rel, included):
        """The tree path of an include: from the root, else beside the including file."""
        if self.folder_of(included) is not None:
            return included
        beside = os.path.normpath(os.path.join(os.path.dirname(rel), included))
        if not beside.startswith("..") and os.path.exists(os.path.join(self.root, beside)):
            return beside
        return None

    def check_includes(self, rel, text):
        own = self.library_of(rel)
        closed = [f for f in SELF_CONTAINED if rel.startswith(f + "/")]
        for included in INCLUDE.findall(text):
            path = self.resolve(rel, included)
            if path is None:
                continue
            if closed and not path.startswith(closed[0] + "/"):
                self.faults.append(f"{rel}: includes {included}, outside {closed[0]}")
                continue
            other = self.library_of(path)
            if other is None or own is None:
                continue
            if self.rank[other] > self.rank[own]:
                self.faults.append(f"{rel}: {own} includes {included} of the higher "
                                   f"library {other}")

    def check_links(self, rel):
        folder = self.folder_of(rel)
        names = self.folders[folder]
        top = max(self.rank[n] for n in names)
        for _, target, words in build_commands(os.path.join(self.root, rel)):
            if target in self.rank:
                rank, strict = self.rank[target], True
            else:
                # A program of the folder may link the folder's libraries.
                rank, strict = top, False
            for word in words:
                if word == target:
                    continue
                if word in self.rank:
                    other = self.rank[word]
                    if other > rank or (strict and other == rank):
                        self.faults.append(f"{rel}: {target} links the higher library {word}")
                    elif target in GL_FREE and word not in GL_FREE:
                        self.faults.append(f"{rel}: {target} links {word}, which brings in GL")
                elif target in GL_FREE and GL_SYSTEM.fullmatch(word):
                    self.faults.append(f"{rel}: {target} links {word}, which brings in GL")

    def check(self):
        for folder in self.folders:
            shared = len(self.folders[folder]) > 1
            for rel in self.files(folder):
                if os.path.basename(rel) == "CMakeLists.txt":
                    self.check_links(rel)
                    continue
                if shared and self.library_of(rel) is None:
                    self.faults.append(f"{rel}: belongs to no library of {folder}/CMakeLists.txt")
                with open(os.path.join(self.root, rel), encoding="utf-8", errors="replace") as f:
                    self.check_includes(rel, f.read())
        for rel in NO_GL_TESTS:
            path = os.path.join(self.root, rel)
            if not os.path.exists(path):
                continue
            for _, target, words in build_commands(path):
                for word in words:
                    if GL_SYSTEM.fullmatch(word) or (word in self.rank and word not in GL_FREE):
                        self.faults.append(f"{rel}: {target} links {word}, which brings in GL")
        return self.faults


def check(root):
    return Tree(root).check()


KYUI_BUILD = """zx_library(kyui_core
  SOURCES
    KyThread.cpp
    KyCreate.h
  PUBLIC_LIBS ge_base)
# The controls (a comment naming kyui_data is no link).
zx_library(kyui_controls SOURCES KyLayout.cpp PUBLIC_LIBS kyui_core)
target_sources(kyui_controls PRIVATE KyMenu.cpp)
"""


def self_test():
    cases = [
        # (files, number of faults expected)
        ({"engine/base/A.cpp": '#include "engine/math/Vec2.h"\n#include "engine/base/A.h"\n'}, 0),
        ({"engine/base/A.cpp": '#include "engine/platform/FileUtils.h"\n'}, 1),
        ({"engine/platform/Image.h": '  #  include "engine/renderer/Texture2D.h"\n'}, 1),
        ({"engine/2d/CMakeLists.txt": "target_link_libraries(ge_2d PRIVATE ge_actions)\n"}, 1),
        ({"engine/2d/CMakeLists.txt": "zx_library(ge_2d PUBLIC_LIBS ge_renderer ge_base)\n"}, 0),
        ({"engine/services/S.cpp": '#include "engine/actions/ActionManager.h"\n'}, 0),
        ({"tests/engine/base/CMakeLists.txt": "zx_test(t LIBS ge_base OpenGL::GL)\n"}, 1),
        ({"engine/base/CMakeLists.txt": "target_link_libraries(ge_base PRIVATE glfw)\n"}, 1),
        # Folders outside the engine, and folders inside another library's folder.
        ({"engine/particle3d/P.cpp": '#include "engine/editor-support/Loader.h"\n'}, 1),
        ({"engine/editor-support/armature/A.cpp": '#include "engine/editor-support/scene/S.h"\n'}, 1),
        ({"engine/editor-support/scene/S.cpp": '#include "engine/editor-support/armature/A.h"\n'}, 0),
        ({"tools/navbuild/N.cpp": '#include "engine/ui/Widget.h"\n'}, 1),
        ({"public/kyui/httpd/H.cpp": '#include "desktop/qPane/qPane/P.h"\n'}, 1),
        ({"public/imageSDK/viewer/V.cpp": '#include "application/dicomDB.h"\n'}, 1),
        ({"desktop/qPane/segment/S.cpp": '#include "desktop/qPane/qPane/CTavoView.h"\n'}, 1),
        ({"desktop/qPane/qPane/V.cpp": '#include "desktop/qPane/segment/S.h"\n'
                                       '#include "desktop/qPane/qPane/numerics/M.h"\n'}, 0),
        ({"desktop/qPane/qPane/numerics/M.cpp": '#include "desktop/qPane/qPane/V.h"\n'}, 1),
        ({"application/shell/A.cpp": '#include "application/browse/patientList.h"\n'}, 1),
        ({"application/browse/B.cpp": '#include "application/shell/AppConfig.h"\n'
                                      '#include "application/dicomDB.h"\n'}, 0),
        ({"application/dicomDB.cpp": '#include "application/cloud/ossService.h"\n'}, 1),
        ({"application/cloud/panels/P.cpp": '#include "application/cloud/ossService.h"\n'}, 0),
        ({"application/viewer/V.cpp": '#include "../browse/studyList.h"\n',
          "application/browse/studyList.h": ""}, 1),
        ({"proj.linux/main.cpp": '#include "application/startup/AppDelegate.h"\n'}, 0),
        ({"application/shell/CMakeLists.txt": "zx_library(zx_kit PRIVATE_LIBS zx_browse)\n"}, 1),
        # The start-up sits above every screen; no screen reaches it.
        ({"application/startup/S.cpp": '#include "application/browse/patientList.h"\n'
                                       '#include "application/cloud/panels/cloudLinks.h"\n'}, 0),
        ({"application/cloud/panels/P.cpp": '#include "application/startup/appScreens.h"\n'}, 1),
        ({"application/shell/CMakeLists.txt": "zx_library(zx_kit PRIVATE_LIBS zx_startup)\n"}, 1),
        ({"application/CMakeLists.txt": "zx_library(zx_app PRIVATE_LIBS zx_transfer dcmsdk)\n"}, 0),
        ({"proj.linux/CMakeLists.txt": "add_executable(zerbanix main.cpp)\n"
                                       "target_link_libraries(zerbanix PRIVATE zx_startup)\n"}, 0),
        # The DICOM layer includes and links nothing of ours, and its tests no GL.
        ({"public/dcmtk/app/dcmHelpers.cpp": '#include "public/kyui/CityHash64.h"\n'}, 1),
        ({"public/dcmtk/app/dcmReader.cpp": '#include "public/dcmtk/app/kakadu/J2k.h"\n'}, 0),
        ({"public/dcmtk/app/CMakeLists.txt": "zx_library(dcmsdk PRIVATE_LIBS kyui_functions)\n"}, 1),
        ({"tests/public/dcmtk/app/CMakeLists.txt": "zx_test(t LIBS dcmsdk ge_platform)\n"}, 1),
        ({"tests/public/dcmtk/app/CMakeLists.txt": "zx_test(t LIBS dcmsdk zx_dcmtk)\n"}, 0),
        # The framework's libraries share a folder: its build tells them apart.
        ({"public/kyui/CMakeLists.txt": KYUI_BUILD,
          "public/kyui/KyThread.cpp": '#include "public/kyui/KyCreate.h"\n',
          "public/kyui/KyLayout.cpp": '#include "public/kyui/KyThread.h"\n',
          "public/kyui/KyMenu.cpp": '#include "public/kyui/KyLayout.h"\n'}, 0),
        ({"public/kyui/CMakeLists.txt": KYUI_BUILD,
          "public/kyui/KyThread.cpp": '#include "public/kyui/KyLayout.h"\n'}, 1),
        ({"public/kyui/CMakeLists.txt": KYUI_BUILD, "public/kyui/KyLost.h": ""}, 1),
        ({"public/kyui/CMakeLists.txt": KYUI_BUILD.replace("PUBLIC_LIBS ge_base", "PUBLIC_LIBS ge_2d")}, 1),
        ({"public/kyui/CMakeLists.txt": KYUI_BUILD + "target_link_libraries(kyui_core PRIVATE kyui_controls)\n"}, 1),
        ({"public/kyui/CMakeLists.txt": KYUI_BUILD,
          "public/kyui/KyThread.cpp": '#include "application/App.h"\n#include "engine/base/Ref.h"\n'}, 1),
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
