#!/usr/bin/env python3
"""Writes one small 3D model (two meshes, two materials, a node tree, a skin and one
animation) as .g3b files of every layout version and as .g3t files, plus damaged variants,
and a skinned two-bone arm (arm.g3t with its texture arm.png).

model3d_fixtures.py OUTDIR
"""
import json
import math
import os
import struct
import sys
import zlib

# Mesh 0: position, normal, texture coordinate; mesh 1: position only.
MESH0 = {
    "attributes": [(3, "VERTEX_ATTRIB_POSITION", 0), (3, "VERTEX_ATTRIB_NORMAL", 3),
                   (2, "VERTEX_ATTRIB_TEX_COORD", 2)],
    "vertices": [0, 0, 0, 0, 0, 1, 0, 0,
                 1, 0, 0, 0, 0, 1, 1, 0,
                 1, 2, 0, 0, 0, 1, 1, 1,
                 0, 2, -3, 0, 0, 1, 0, 1],
    "parts": [("p0", [0, 1, 2]), ("p1", [0, 2, 3])],
}
MESH1 = {
    "attributes": [(3, "VERTEX_ATTRIB_POSITION", 0)],
    "vertices": [5, 5, 5, 6, 5, 5, 5, 7, 4],
    "parts": [("p2", [0, 1, 2])],
}
MATERIALS = [("m0", "tex0", "a.png", "DIFFUSE", "REPEAT", "CLAMP"),
             ("m1", "tex1", "b.png", "NORMAL", "CLAMP", "REPEAT")]
IDENTITY = [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]
MOVED = [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 4, 5, 6, 1]
BIND = [2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1]
# Nodes: (id, skeleton flag, transform, parts [(mesh part, material, bones)], children).
NODES = [
    ("root", 0, MOVED, [("p0", "m0", [])],
     [("child", 0, MOVED, [("p1", "m1", ["b0", "b1"]), ("p2", "m0", [])], [])]),
    ("b0", 1, MOVED, [], [("b1", 0, MOVED, [], [])]),
]
# Skin of the oldest layouts: bones b0, b1 (b0 the root, b1 below it).
SKIN_BONES = ["b0", "b1"]
# Animation "walk": b0 has full keys, b1 translation-only keys.
KEYS = {
    "b0": [(0.0, (0, 0, 0, 1), (1, 1, 1), (0, 0, 0)), (1.0, (0, 0, 1, 0), (2, 2, 2), (1, 2, 3))],
    "b1": [(0.5, None, None, (4, 5, 6))],
}
LENGTH = 2.0


class Out:
    def __init__(self):
        self.b = bytearray()

    def u8(self, v): self.b += struct.pack("<B", v)
    def u16(self, v): self.b += struct.pack("<H", v)
    def u32(self, v): self.b += struct.pack("<I", v)
    def f32(self, *vs): self.b += struct.pack("<%df" % len(vs), *vs)

    def s(self, text):
        data = text.encode()
        self.u32(len(data))
        self.b += data

    def mat(self, m): self.f32(*m)


def all_indices(mesh):
    return [i for _, idx in mesh["parts"] for i in idx]


def box(mesh, indices):
    stride = sum(a[0] for a in mesh["attributes"])
    pts = [mesh["vertices"][i * stride:i * stride + 3] for i in indices]
    return [min(p[c] for p in pts) for c in range(3)] + [max(p[c] for p in pts) for c in range(3)]


def mesh_section(o, ver):
    if ver in ("0.1", "0.2"):
        o.u32(len(MESH0["attributes"]))
        for size, _, code in MESH0["attributes"]:
            o.u32(code)
            o.u32(size)
        o.u32(len(MESH0["vertices"]))
        o.f32(*MESH0["vertices"])
        idx = all_indices(MESH0)
        o.u32(len(idx))
        for i in idx:
            o.u16(i)
        return
    o.u32(2)
    for mesh in (MESH0, MESH1):
        o.u32(len(mesh["attributes"]))
        for size, name, _ in mesh["attributes"]:
            o.u32(size)
            o.s("GL_FLOAT")
            o.s(name)
        o.u32(len(mesh["vertices"]))
        o.f32(*mesh["vertices"])
        o.u32(len(mesh["parts"]))
        for pid, idx in mesh["parts"]:
            o.s(pid)
            o.u32(len(idx))
            for i in idx:
                o.u16(i)
            if ver not in ("0.3", "0.4", "0.5"):
                o.f32(*box(mesh, idx))


def material_section(o, ver):
    if ver == "0.1":
        o.s(MATERIALS[0][2])
        return
    o.u32(len(MATERIALS))
    for mid, tid, path, usage, ws, wt in MATERIALS:
        if ver == "0.2":
            o.s(path)
            continue
        o.s(mid)
        o.f32(*([0.5] * 14))
        o.u32(1)
        o.s(tid)
        o.s(path)
        o.f32(0, 0, 1, 1)
        o.s(usage)
        o.s(ws)
        o.s(wt)


def skin_section(o):
    o.s("shape")
    o.mat(IDENTITY)
    o.u32(len(SKIN_BONES))
    for name in SKIN_BONES:
        o.s(name)
        o.mat(BIND)
    o.s("b0")
    o.mat(MOVED)
    o.u32(1)
    o.s("b1")
    o.s("b0")
    o.mat(MOVED)


def node(o, n):
    nid, flag, transform, parts, children = n
    o.s(nid)
    o.u8(flag)
    o.mat(transform)
    o.u32(len(parts))
    for mp, mat, bones in parts:
        o.s(mp)
        o.s(mat)
        o.u32(len(bones))
        for b in bones:
            o.s(b)
            o.mat(BIND)
        o.u32(1)
        o.u32(2)
        o.u32(0)
        o.u32(1)
    o.u32(len(children))
    for c in children:
        node(o, c)


def node_section(o):
    o.u32(len(NODES))
    for n in NODES:
        node(o, n)


def key_parts(key):
    _, r, s, t = key
    return (r or (0, 0, 0, 1), s or (1, 1, 1), t)


def animation(o, ver, name="walk"):
    flagged = ver not in ("0.1", "0.2", "0.3")
    o.s(name)
    o.f32(LENGTH)
    o.u32(len(KEYS))
    for bone, keys in KEYS.items():
        o.s(bone)
        o.u32(len(keys))
        for key in keys:
            o.f32(key[0])
            if flagged:
                _, r, s, t = key
                flags = (1 if r else 0) | (2 if s else 0) | (4 if t else 0)
                o.u8(flags)
                for part in (r, s, t):
                    if part:
                        o.f32(*part)
            else:
                for part in key_parts(key):
                    o.f32(*part)


def animation_section(o, ver):
    if ver in ("0.3", "0.4"):
        o.u32(2)
        animation(o, ver, "idle")
        animation(o, ver, "walk")
    else:
        animation(o, ver)


def g3b(ver, nested=None):
    """The model in layout version ver; nested replaces the node section's nodes."""
    major, minor = (int(x) for x in ver.split("."))
    sections = [("mesh", 34, mesh_section), ("mat", 16, material_section)]
    if ver in ("0.1", "0.2"):
        sections.append(("skin", 36, lambda o, v: skin_section(o)))
    else:
        sections.append(("nodes", 2, lambda o, v: node_section(o) if nested is None else nested(o)))
    anim_id = "walkanimation" if ver not in ("0.1", "0.2", "0.3", "0.4") else "anims"
    sections.append((anim_id, 3, animation_section))
    bodies = []
    for _, _, write in sections:
        o = Out()
        write(o, ver)
        bodies.append(bytes(o.b))
    head = Out()
    head.b += b"C3B\0"
    head.u8(major)
    head.u8(minor)
    head.u32(len(sections))
    table_size = sum(4 + len(sid.encode()) + 8 for sid, _, _ in sections)
    offset = len(head.b) + table_size
    for (sid, code, _), body in zip(sections, bodies):
        head.s(sid)
        head.u32(code)
        head.u32(offset)
        offset += len(body)
    return bytes(head.b) + b"".join(bodies)


def json_node(n):
    nid, flag, transform, parts, children = n
    out = {"id": nid, "transform": transform}
    if flag:
        out["skeleton"] = True
    if parts:
        out["parts"] = [{"meshpartid": mp, "materialid": mat,
                         "bones": [{"node": b, "transform": BIND} for b in bones]}
                        for mp, mat, bones in parts]
    if children:
        out["children"] = [json_node(c) for c in children]
    return out


def json_animation(name):
    bones = []
    for bone, keys in KEYS.items():
        frames = []
        for time, r, s, t in keys:
            f = {"keytime": time}
            if r: f["rotation"] = list(r)
            if s: f["scale"] = list(s)
            if t: f["translation"] = list(t)
            frames.append(f)
        bones.append({"boneId": bone, "keyframes": frames})
    return {"id": name, "length": LENGTH, "bones": bones}


def json_attributes(mesh):
    return [{"size": size, "type": "GL_FLOAT", "attribute": name}
            for size, name, _ in mesh["attributes"]]


def g3t(layout):
    """layout "1.2" (version array), "0.2" or "0.6" (the mesh and material lists)."""
    doc = {}
    if layout in ("1.2", "0.2"):
        doc["version"] = [1, 2] if layout == "1.2" else "0.2"
        idx = all_indices(MESH0)
        doc["mesh"] = [{"attributes": json_attributes(MESH0),
                        "body": [{"vertexsize": len(MESH0["vertices"]), "vertices": MESH0["vertices"],
                                  "indexnum": len(idx), "indices": idx}]}]
        if layout == "1.2":
            doc["material"] = [{"base": [{"filename": MATERIALS[0][2]}]}]
        else:
            doc["material"] = [{"textures": m[2]} for m in MATERIALS]
        doc["skin"] = [{"bones": [{"node": b, "bindshape": BIND} for b in SKIN_BONES]},
                       {"id": "b0", "tansform": MOVED, "children": [{"id": "b1", "tansform": MOVED}]}]
        doc["animation"] = [json_animation("walk")]
    else:
        doc["version"] = layout
        doc["meshes"] = [{"attributes": json_attributes(m), "vertices": m["vertices"], "aabb": [],
                          "parts": [{"id": pid, "indices": idx, "aabb": box(m, idx)}
                                    for pid, idx in m["parts"]]} for m in (MESH0, MESH1)]
        doc["materials"] = [{"id": mid, "textures": [{"filename": path, "type": usage,
                                                      "wrapModeU": ws, "wrapModeV": wt}]}
                            for mid, _, path, usage, ws, wt in MATERIALS]
        doc["nodes"] = [json_node(n) for n in NODES]
        doc["animations"] = [json_animation("idle"), json_animation("walk")]
    return doc


def deep_binary_nodes(depth):
    def write(o):
        o.u32(1)
        for level in range(depth):
            o.s("n%d" % level)
            o.u8(0)
            o.mat(IDENTITY)
            o.u32(0)
            o.u32(1 if level + 1 < depth else 0)
    return write


def hostile(out):
    """Crafted files that each reader must refuse or survive."""
    files = {}
    good = g3b("0.6")
    # Reference count far beyond the file.
    files["refcount.g3b"] = good[:6] + struct.pack("<I", 0xFFFFFFF0) + good[10:]
    # Node trees nested deeper than the readers accept.
    files["deep.g3b"] = g3b("0.6", nested=deep_binary_nodes(200))
    files["deep_ok.g3b"] = g3b("0.6", nested=deep_binary_nodes(60))
    doc = g3t("0.6")
    n = {"id": "leaf"}
    for level in range(200):
        n = {"id": "n%d" % level, "children": [n]}
    doc["nodes"] = [n]
    files["deep.g3t"] = json.dumps(doc).encode()
    files["nesting.g3t"] = (b"[" * 100000) + (b"]" * 100000)
    for name, change in (
            ("vertices_string", lambda d: d["meshes"][0].update(vertices="x")),
            ("index_65536", lambda d: d["meshes"][0]["parts"][0].update(indices=[0, 1, 65536])),
            ("index_past", lambda d: d["meshes"][0]["parts"][0].update(indices=[0, 1, 4])),
            ("index_negative", lambda d: d["meshes"][0]["parts"][0].update(indices=[0, -1, 2])),
            ("id_number", lambda d: d["materials"][0].update(id=7)),
            ("size_string", lambda d: d["meshes"][1]["attributes"][0].update(size="3")),
            ("matrix_strings", lambda d: d["nodes"][0].update(transform=["a"] * 16)),
            ("keys_object", lambda d: d["animations"][0]["bones"][0].update(keyframes={})),
            ("version_number", lambda d: d.update(version=6))):
        d = g3t("0.6")
        change(d)
        files["wrong_%s.g3t" % name] = json.dumps(d).encode()
    for name, data in files.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


def png(width, height, rgba):
    """An RGBA PNG of one colour."""
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    rows = b"".join(b"\0" + bytes(rgba) * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def translation(x, y, z):
    return [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1]


def arm():
    """Bones "shoulder" at the origin and "elbow" one unit up it; a square of side 0.4
    around (0, 2, 0), wholly bound to the elbow; the shoulder turns a quarter turn about z
    in one second, and the name "hand" (no bone) moves 4 along x."""
    half = 0.2
    vertices = []
    for x, y in ((-half, 2 - half), (half, 2 - half), (half, 2 + half), (-half, 2 + half)):
        # position, blend weights, blend indices (skin bone 1 is the elbow), texture coordinate
        vertices += [x, y, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0.5, 0.5]
    attributes = [(3, "VERTEX_ATTRIB_POSITION"), (4, "VERTEX_ATTRIB_BLEND_WEIGHT"),
                  (4, "VERTEX_ATTRIB_BLEND_INDEX"), (2, "VERTEX_ATTRIB_TEX_COORD")]
    quarter = math.sqrt(0.5)
    return {
        "version": "0.6",
        "meshes": [{"attributes": [{"size": n, "type": "GL_FLOAT", "attribute": a} for n, a in attributes],
                    "vertices": vertices,
                    "parts": [{"id": "tip", "indices": [0, 1, 2, 0, 2, 3],
                               "aabb": [-half, 2 - half, 0, half, 2 + half, 0]}]}],
        "materials": [{"id": "red", "textures": [{"filename": "arm.png", "type": "DIFFUSE",
                                                  "wrapModeU": "CLAMP", "wrapModeV": "CLAMP"}]}],
        "nodes": [
            {"id": "shoulder", "skeleton": True, "transform": IDENTITY,
             "children": [{"id": "elbow", "transform": translation(0, 1, 0)}]},
            {"id": "arm", "transform": IDENTITY,
             "parts": [{"meshpartid": "tip", "materialid": "red",
                        "bones": [{"node": "shoulder", "transform": IDENTITY},
                                  {"node": "elbow", "transform": translation(0, -1, 0)}]}]},
        ],
        "animations": [{"id": "turn", "length": 1.0, "bones": [
            {"boneId": "shoulder", "keyframes": [{"keytime": 0.0, "rotation": [0, 0, 0, 1]},
                                                 {"keytime": 1.0, "rotation": [0, 0, quarter, quarter]}]},
            {"boneId": "hand", "keyframes": [{"keytime": 0.0, "translation": [0, 0, 0]},
                                             {"keytime": 1.0, "translation": [4, 0, 0]}]}]}],
    }


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for ver in ("0.1", "0.2", "0.3", "0.4", "0.5", "0.6", "0.10"):
        with open(os.path.join(out, "model_%s.g3b" % ver), "wb") as f:
            f.write(g3b(ver))
    for layout in ("1.2", "0.2", "0.6"):
        with open(os.path.join(out, "model_%s.g3t" % layout), "w") as f:
            json.dump(g3t(layout), f)
    with open(os.path.join(out, "arm.g3t"), "w") as f:
        json.dump(arm(), f)
    with open(os.path.join(out, "arm.png"), "wb") as f:
        f.write(png(2, 2, (255, 0, 0, 255)))
    os.makedirs(os.path.join(out, "hostile"), exist_ok=True)
    hostile(os.path.join(out, "hostile"))


if __name__ == "__main__":
    main()
