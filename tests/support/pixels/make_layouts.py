#!/usr/bin/python3
"""Small DICOM files in the pixel layouts pydicom's test data lacks, for the decoding tests.

usage: make_layouts.py OUTDIR

Each NAME.dcm is written with pydicom. Where pydicom's own reading is not the answer (it
does not mask bits above Bits Stored), NAME.ref holds the values the file was made from,
in the format of pixel_reference.py. The folder "rescaled" holds a CT series whose slices
carry different Rescale Slope and Intercept; "enhanced.dcm" is a multi-frame image whose
spacing, positions and window sit in functional-group sequences only.
"""
import json
import os
import sys

import numpy as np
import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.sequence import Sequence
from pydicom.uid import ExplicitVRLittleEndian, RLELossless, generate_uid

ROOT = "1.2.826.0.1.3680043.10.1147."


def base(rows, columns, samples, photometric, bits, stored, signed, frames=1):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    meta.MediaStorageSOPInstanceUID = generate_uid(ROOT)
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = Dataset()
    ds.file_meta = meta
    ds.is_little_endian = True
    ds.is_implicit_VR = False
    ds.SOPClassUID = meta.MediaStorageSOPClassUID
    ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.StudyInstanceUID = generate_uid(ROOT)
    ds.SeriesInstanceUID = generate_uid(ROOT)
    ds.Modality = "OT"
    ds.PatientName = "Layout^Test"
    ds.Rows, ds.Columns = rows, columns
    ds.SamplesPerPixel = samples
    ds.PhotometricInterpretation = photometric
    if samples == 3:
        ds.PlanarConfiguration = 0
    if frames > 1:
        ds.NumberOfFrames = frames
    ds.BitsAllocated, ds.BitsStored, ds.HighBit = bits, stored, stored - 1
    ds.PixelRepresentation = 1 if signed else 0
    return ds


def save(ds, out, name, array_bytes):
    ds.PixelData = array_bytes
    ds["PixelData"].VR = "OB" if ds.BitsAllocated <= 8 else "OW"
    ds.save_as(os.path.join(out, name + ".dcm"), write_like_original=False)


def write_ref(out, name, ds, stored, modality=None):
    frames = int(ds.get("NumberOfFrames", 1) or 1)
    samples = 3 if ds.SamplesPerPixel == 3 else 1
    meta = {"status": "ok", "source": "script", "frames": frames, "rows": ds.Rows,
            "columns": ds.Columns, "samples": samples, "bits": ds.BitsStored,
            "signed": ds.PixelRepresentation == 1}
    modality = stored if modality is None else modality
    with open(os.path.join(out, name + ".ref"), "wb") as f:
        f.write((json.dumps(meta) + "\n").encode())
        f.write(np.asarray(stored, "<f8").tobytes())
        f.write(np.asarray(modality, "<f8").tobytes())


def rgb_image(rows, columns, frames=1):
    y, x = np.mgrid[0:rows, 0:columns]
    planes = []
    for f in range(frames):
        planes.append(np.stack([(x * 37 + f * 11) % 256, (y * 53 + 7) % 256,
                                ((x + y) * 29 + f * 3) % 256], axis=-1))
    arr = np.stack(planes) if frames > 1 else planes[0]
    return arr.astype(np.uint8)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    rng = np.random.default_rng(1147)

    # YBR_FULL stored uncompressed, by pixel and by plane, and RLE-coded.
    ybr = rgb_image(6, 8, 2)
    for planar in (0, 1):
        ds = base(6, 8, 3, "YBR_FULL", 8, 8, False, frames=2)
        ds.PlanarConfiguration = planar
        data = ybr if planar == 0 else np.moveaxis(ybr, -1, 1)
        save(ds, out, "ybr_full_planar%d" % planar, np.ascontiguousarray(data).tobytes())
    ds = base(6, 8, 3, "YBR_FULL", 8, 8, False, frames=2)
    ds.PixelData = ybr.tobytes()
    ds["PixelData"].VR = "OB"
    ds.compress(RLELossless)
    ds.save_as(os.path.join(out, "ybr_full_rle.dcm"), write_like_original=False)

    # RGB by plane, 8 and 16 bits.
    rgb = rgb_image(5, 7, 2)
    ds = base(5, 7, 3, "RGB", 8, 8, False, frames=2)
    ds.PlanarConfiguration = 1
    save(ds, out, "rgb8_planar1", np.ascontiguousarray(np.moveaxis(rgb, -1, 1)).tobytes())
    rgb16 = rgb.astype(np.uint16) * 257 + rng.integers(0, 200, rgb.shape, dtype=np.uint16)
    ds = base(5, 7, 3, "RGB", 16, 16, False, frames=2)
    ds.PlanarConfiguration = 1
    save(ds, out, "rgb16_planar1",
         np.ascontiguousarray(np.moveaxis(rgb16, -1, 1)).astype("<u2").tobytes())

    # A palette: 8-bit indices, 16-bit tables starting at index 10.
    index = (np.arange(9 * 11).reshape(9, 11) * 7 % 240).astype(np.uint8)
    ds = base(9, 11, 1, "PALETTE COLOR", 8, 8, False)
    entries = 200
    for colour, k in (("Red", 1), ("Green", 2), ("Blue", 3)):
        lut = ((np.arange(entries) * (97 * k)) % 65536).astype("<u2")
        setattr(ds, colour + "PaletteColorLookupTableDescriptor", [entries, 10, 16])
        setattr(ds, colour + "PaletteColorLookupTableData", lut.tobytes())
    save(ds, out, "palette8", index.tobytes())

    # 12 bits stored in 16 with overlay bits set above them, unsigned and signed.
    values = rng.integers(0, 4096, (8, 9)).astype(np.uint16)
    junk = rng.integers(0, 16, (8, 9)).astype(np.uint16) << 12
    ds = base(8, 9, 1, "MONOCHROME2", 16, 12, False)
    ds.Modality = "MR"
    save(ds, out, "mr12_overlay_bits", (values | junk).astype("<u2").tobytes())
    write_ref(out, "mr12_overlay_bits", ds, values)
    signed = np.where(values >= 2048, values.astype(np.int32) - 4096, values)
    ds = base(8, 9, 1, "MONOCHROME2", 16, 12, True)
    ds.Modality = "CT"
    ds.RescaleSlope, ds.RescaleIntercept = 1, -1024
    save(ds, out, "ct12_signed_high_bits", (values | junk).astype("<u2").tobytes())
    write_ref(out, "ct12_signed_high_bits", ds, signed, signed - 1024.0)

    # Signed 8-bit, 1-bit with an odd pixel count over two frames, 32-bit signed grey.
    s8 = rng.integers(-128, 128, (6, 5)).astype(np.int8)
    ds = base(6, 5, 1, "MONOCHROME2", 8, 8, True)
    save(ds, out, "grey8_signed", s8.tobytes())
    bits = rng.integers(0, 2, (2, 5, 7)).astype(np.uint8)
    ds = base(5, 7, 1, "MONOCHROME2", 1, 1, False, frames=2)
    save(ds, out, "mask1_odd", np.packbits(bits.ravel(), bitorder="little").tobytes())
    g32 = rng.integers(-2000000, 2000000, (4, 6)).astype(np.int32)
    ds = base(4, 6, 1, "MONOCHROME2", 32, 32, True)
    ds.RescaleSlope, ds.RescaleIntercept = "0.25", "3"
    save(ds, out, "grey32_signed", g32.astype("<i4").tobytes())

    # A CT series whose slices rescale differently: the same tissue on every slice.
    folder = os.path.join(out, "rescaled")
    os.makedirs(folder, exist_ok=True)
    series, study = generate_uid(ROOT), generate_uid(ROOT)
    hu = (np.arange(16 * 16).reshape(16, 16) % 97 - 40).astype(np.float64) + 44
    for k, (slope, intercept) in enumerate(((1, -1024), (0.5, -1000), (2, -3000), (0.25, 0))):
        ds = base(16, 16, 1, "MONOCHROME2", 16, 16, True)
        ds.Modality = "CT"
        ds.SeriesInstanceUID, ds.StudyInstanceUID = series, study
        ds.InstanceNumber = k + 1
        ds.ImagePositionPatient = [0, 0, 2.5 * k]
        ds.ImageOrientationPatient = [1, 0, 0, 0, 1, 0]
        ds.PixelSpacing = [0.5, 0.5]
        ds.SliceThickness = 2.5
        ds.RescaleSlope, ds.RescaleIntercept = slope, intercept
        stored = np.round((hu + 10 * k - intercept) / slope).astype(np.int16)
        save(ds, folder, "slice%d" % k, stored.astype("<i2").tobytes())

    # Enhanced multi-frame: spacing, positions, orientation and window in functional groups.
    ds = base(4, 4, 1, "MONOCHROME2", 16, 16, False, frames=3)
    ds.Modality = "MR"
    shared = Dataset()
    measures = Dataset()
    measures.PixelSpacing = [0.75, 0.8]
    measures.SliceThickness = 3
    shared.PixelMeasuresSequence = Sequence([measures])
    orientation = Dataset()
    orientation.ImageOrientationPatient = [1, 0, 0, 0, 1, 0]
    shared.PlaneOrientationSequence = Sequence([orientation])
    voi = Dataset()
    voi.WindowCenter, voi.WindowWidth = 300, 600
    shared.FrameVOILUTSequence = Sequence([voi])
    ds.SharedFunctionalGroupsSequence = Sequence([shared])
    frames = []
    for k in range(3):
        frame = Dataset()
        position = Dataset()
        position.ImagePositionPatient = [-10, 20, 5 + 3 * k]
        frame.PlanePositionSequence = Sequence([position])
        frames.append(frame)
    ds.PerFrameFunctionalGroupsSequence = Sequence(frames)
    save(ds, out, "enhanced", (np.arange(48) * 10).astype("<u2").tobytes())


if __name__ == "__main__":
    main()
