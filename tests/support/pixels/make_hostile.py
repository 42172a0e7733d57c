#!/usr/bin/python3
"""Two cheap denial-of-service files for the reader's memory and time bounds.

usage: make_hostile.py OUTDIR

huge_declared.dcm: about 130 KB that declare a 65535 x 65535 image of 16-bit pixels (8 GB
of values the stored data cannot fill). many_items.dcm: a small image whose Referenced
Image Sequence holds 200,000 items (about 3.3 MB).
"""
import os
import struct
import sys

from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid

ROOT = "1.2.826.0.1.3680043.10.1147."


def image(rows, columns):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    meta.MediaStorageSOPInstanceUID = generate_uid(ROOT)
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = Dataset()
    ds.file_meta = meta
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.SOPClassUID = meta.MediaStorageSOPClassUID
    ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.StudyInstanceUID, ds.SeriesInstanceUID = generate_uid(ROOT), generate_uid(ROOT)
    ds.Modality, ds.PatientName = "OT", "Hostile^File"
    ds.Rows, ds.Columns = rows, columns
    ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, "MONOCHROME2"
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 16, 15, 0
    return ds


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    ds = image(65535, 65535)
    ds.PixelData = bytes(range(256)) * 508
    ds["PixelData"].VR = "OW"
    ds.save_as(os.path.join(out, "huge_declared.dcm"), write_like_original=False)

    # Written by hand: items of defined length, each one empty UI element.
    ds = image(2, 2)
    ds.PixelData = b"\x00\x01" * 4
    ds["PixelData"].VR = "OW"
    path = os.path.join(out, "many_items.dcm")
    ds.save_as(path, write_like_original=False)
    with open(path, "rb") as f:
        data = f.read()
    element = struct.pack("<HH2sH", 0x0008, 0x1155, b"UI", 0)
    item = struct.pack("<HHI", 0xFFFE, 0xE000, len(element)) + element
    items = item * 200000
    sequence = struct.pack("<HH2sHI", 0x0008, 0x1140, b"SQ", 0, len(items)) + items
    # (0008,1140) sorts before everything after (0008,0060) Modality: insert it in order.
    split = data.index(b"\x10\x00\x10\x00")  # Patient Name (0010,0010)
    with open(path, "wb") as f:
        f.write(data[:split] + sequence + data[split:])


if __name__ == "__main__":
    main()
