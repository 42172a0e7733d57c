#!/usr/bin/python3
"""One series of two colour captures of different sizes.

usage: make_colour_series.py OUTDIR

small.dcm: 3 x 3 RGB, nine flat colours (red, green, blue / yellow, cyan, magenta /
white, grey, black by rows), pixels of 100/3 mm, no position or orientation. large.dcm:
100 x 100 YBR_FULL_422, a white frame two pixels wide around a mid-grey field with a red
square of 20 pixels at its centre, 1 mm pixels, placed at (0, 0, 10) with the usual axial
orientation. Both are 100 mm wide; their centres lie 16 mm apart along each axis of the
plane.
"""
import os
import sys

from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian

ROOT = "1.2.826.0.1.3680043.10.1150."
SMALL = [(255, 0, 0), (0, 255, 0), (0, 0, 255),
         (255, 255, 0), (0, 255, 255), (255, 0, 255),
         (255, 255, 255), (128, 128, 128), (0, 0, 0)]


def capture(instance, rows, columns, photometric):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    meta.MediaStorageSOPInstanceUID = ROOT + "3." + str(instance)
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = Dataset()
    ds.file_meta = meta
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.SOPClassUID = meta.MediaStorageSOPClassUID
    ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.StudyInstanceUID, ds.SeriesInstanceUID = ROOT + "1", ROOT + "2"
    ds.PatientName, ds.PatientID = "Colour^Sizes", "COLOURS"
    ds.StudyDate, ds.StudyTime, ds.StudyID, ds.AccessionNumber = "20240105", "101500", "1", ""
    ds.Modality, ds.SeriesNumber, ds.InstanceNumber = "OT", 1, instance
    ds.Rows, ds.Columns = rows, columns
    ds.SamplesPerPixel, ds.PhotometricInterpretation, ds.PlanarConfiguration = 3, photometric, 0
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 8, 8, 7, 0
    return ds


def ybr(r, g, b):
    y = 0.299 * r + 0.587 * g + 0.114 * b
    cb = 128 - 0.168736 * r - 0.331264 * g + 0.5 * b
    cr = 128 + 0.5 * r - 0.418688 * g - 0.081312 * b
    return tuple(max(0, min(255, round(v))) for v in (y, cb, cr))


def large_rgb(x, y):
    if x < 2 or y < 2 or x >= 98 or y >= 98:
        return (255, 255, 255)
    if 40 <= x < 60 and 40 <= y < 60:
        return (255, 0, 0)
    return (128, 128, 128)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    ds = capture(1, 3, 3, "RGB")
    ds.PixelSpacing = ["33.333333", "33.333333"]
    ds.PixelData = bytes(v for rgb in SMALL for v in rgb)
    ds.save_as(os.path.join(out, "small.dcm"), write_like_original=False)

    ds = capture(2, 100, 100, "YBR_FULL_422")
    ds.ImagePositionPatient = [0, 0, 10]
    ds.ImageOrientationPatient = [1, 0, 0, 0, 1, 0]
    ds.PixelSpacing = [1, 1]
    # 4:2:2: each pair of pixels is Y0 Y1 Cb Cr, the chroma of the pair's first pixel.
    data = bytearray()
    for y in range(100):
        for x in range(0, 100, 2):
            y0, cb, cr = ybr(*large_rgb(x, y))
            y1 = ybr(*large_rgb(x + 1, y))[0]
            data += bytes((y0, y1, cb, cr))
    ds.PixelData = bytes(data)
    ds.save_as(os.path.join(out, "large.dcm"), write_like_original=False)


if __name__ == "__main__":
    main()
