#!/usr/bin/python3
"""Independent pixel values of a DICOM file, for the decoding tests.

usage: pixel_reference.py DICOM OUT [WORKDIR]

Writes OUT: one line of JSON (status, source, frames, rows, columns, samples, bits,
signed), then, for status "ok", frames x rows x columns x samples little-endian float64
stored values (colour as R, G, B) followed as many modality values (after Rescale Slope
and Intercept; colour: the same R, G, B).

The values come from pydicom's pixel_array. Where pydicom has no decoder (JPEG-LS, lossless
and 12-bit JPEG), the file is first decompressed by DCMTK's dcmdjpls or dcmdjpeg and the
result read by pydicom; where Pillow refuses a JPEG 2000 code stream, opj_decompress
decodes it. Colour stored as YBR_FULL or YBR_FULL_422 is turned into RGB by pydicom,
palettes through their tables.
"""
import json
import os
import subprocess
import sys
import tempfile

import numpy as np
import pydicom
from pydicom.encaps import generate_pixel_data_frame
from pydicom.pixel_data_handlers.util import (apply_color_lut, apply_modality_lut,
                                              convert_color_space)

JPEG_LS = {"1.2.840.10008.1.2.4.80", "1.2.840.10008.1.2.4.81"}
JPEG_DCMTK = {"1.2.840.10008.1.2.4.51", "1.2.840.10008.1.2.4.57", "1.2.840.10008.1.2.4.70"}
JPEG_2000 = {"1.2.840.10008.1.2.4.90", "1.2.840.10008.1.2.4.91"}


def read_pnm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    pos += 1
    width, height, top = int(fields[1]), int(fields[2]), int(fields[3])
    channels = 3 if fields[0] == b"P6" else 1
    dtype = np.dtype(">u2") if top > 255 else np.uint8
    arr = np.frombuffer(data[pos:], dtype=dtype, count=width * height * channels)
    return arr.reshape(height, width, channels) if channels == 3 else arr.reshape(height, width)


def opj_frames(ds, work):
    frames = int(ds.get("NumberOfFrames", 1) or 1)
    out = []
    for i, frame in enumerate(generate_pixel_data_frame(ds.PixelData, frames)):
        start = frame.find(b"\xff\x4f\xff\x51")
        stream = os.path.join(work, "f%d.j2k" % i)
        with open(stream, "wb") as f:
            f.write(frame[start:])
        image = os.path.join(work, "f%d.%s" % (i, "ppm" if ds.SamplesPerPixel == 3 else "pgm"))
        subprocess.run(["opj_decompress", "-i", stream, "-o", image], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        out.append(read_pnm(image))
    arr = np.stack(out) if frames > 1 else out[0]
    if ds.SamplesPerPixel == 1:
        bits, signed = ds.BitsStored, ds.PixelRepresentation == 1
        arr = arr.astype(np.int64) & ((1 << bits) - 1)
        if signed:
            arr = np.where(arr >= (1 << (bits - 1)), arr - (1 << bits), arr)
    return arr


def values(path, work):
    ds = pydicom.dcmread(path)
    syntax = str(ds.file_meta.TransferSyntaxUID)
    source = "pydicom"
    if syntax in JPEG_LS or syntax in JPEG_DCMTK:
        tool = "dcmdjpls" if syntax in JPEG_LS else "dcmdjpeg"
        plain = os.path.join(work, "plain.dcm")
        subprocess.run([tool, path, plain], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        ds = pydicom.dcmread(plain)
        source = tool
        arr = ds.pixel_array
    else:
        try:
            arr = ds.pixel_array
        except Exception:
            if syntax not in JPEG_2000:
                raise
            arr = opj_frames(ds, work)
            source = "opj_decompress"
    photometric = ds.PhotometricInterpretation
    if photometric in ("YBR_FULL", "YBR_FULL_422") and source != "opj_decompress":
        arr = convert_color_space(arr, "YBR_FULL", "RGB")
    bits = ds.BitsStored
    if photometric == "PALETTE COLOR":
        arr = apply_color_lut(arr, ds)
        bits = ds.RedPaletteColorLookupTableDescriptor[2]
    samples = 3 if arr.ndim >= 3 and arr.shape[-1] == 3 and ds.SamplesPerPixel in (1, 3) and (
        ds.SamplesPerPixel == 3 or photometric == "PALETTE COLOR") else 1
    modality = arr if samples == 3 else apply_modality_lut(arr, ds)
    frames = int(ds.get("NumberOfFrames", 1) or 1)
    meta = {"status": "ok", "source": source, "frames": frames, "rows": int(ds.Rows),
            "columns": int(ds.Columns), "samples": samples, "bits": int(bits),
            "signed": int(ds.PixelRepresentation) == 1}
    return meta, np.asarray(arr, dtype=np.float64), np.asarray(modality, dtype=np.float64)


def main():
    path, out = sys.argv[1], sys.argv[2]
    work = sys.argv[3] if len(sys.argv) > 3 else tempfile.mkdtemp()
    try:
        meta, raw, modality = values(path, work)
    except Exception as error:  # pydicom refuses the file
        with open(out, "wb") as f:
            f.write((json.dumps({"status": "refused", "reason": type(error).__name__ + ": " +
                                 str(error)[:200]}) + "\n").encode())
        return
    with open(out, "wb") as f:
        f.write((json.dumps(meta) + "\n").encode())
        f.write(raw.astype("<f8").tobytes())
        f.write(modality.astype("<f8").tobytes())


if __name__ == "__main__":
    main()
