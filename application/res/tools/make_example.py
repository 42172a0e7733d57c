#!/usr/bin/env python3
"""Writes example.zip: a small CT study (one series of axial slices of a body phantom)
that the program imports on its first run. Same bytes on every build: fixed UIDs, dates
and zip time stamps.

usage: make_example.py OUT.zip
"""
import io
import math
import struct
import sys
import zipfile

from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid

CT_IMAGE_STORAGE = "1.2.840.10008.5.1.4.1.1.2"
SIZE = 128
SLICES = 24
THICKNESS = 5.0
SPACING = 2.0


def uid(*parts):
    return generate_uid(entropy_srcs=["zerbanix example"] + [str(p) for p in parts])


def slice_pixels(k):
    """Stored values (Hounsfield + 1024) of slice k: air, a body ellipse of soft tissue, a
    spine, two lungs and a contrast-filled vessel that moves along z."""
    z = (k - SLICES / 2) / (SLICES / 2)
    rows = []
    for j in range(SIZE):
        y = (j - SIZE / 2 + 0.5) / (SIZE / 2)
        row = []
        for i in range(SIZE):
            x = (i - SIZE / 2 + 0.5) / (SIZE / 2)
            hu = -1000
            if (x / 0.85) ** 2 + (y / 0.62) ** 2 <= 1.0:
                hu = 40
                for side in (-1, 1):
                    if ((x - side * 0.38) / 0.27) ** 2 + ((y + 0.05) / 0.38) ** 2 <= 1.0:
                        hu = -850
                if x * x + (y - 0.42) ** 2 <= 0.11 ** 2:
                    hu = 700
                if (x - 0.12 * z) ** 2 + (y - 0.1) ** 2 <= 0.06 ** 2:
                    hu = 250
            row.append(hu + 1024)
        rows.append(row)
    return rows


def dataset(k, study, series, frame):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = CT_IMAGE_STORAGE
    meta.MediaStorageSOPInstanceUID = uid("image", k)
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    meta.ImplementationClassUID = uid("implementation")
    ds = Dataset()
    ds.file_meta = meta
    ds.SOPClassUID = CT_IMAGE_STORAGE
    ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.StudyDate = ds.SeriesDate = ds.ContentDate = "20260101"
    ds.StudyTime = ds.SeriesTime = ds.ContentTime = "090000"
    ds.Modality = "CT"
    ds.Manufacturer = "Zerbanix"
    ds.StudyDescription = "Example chest CT"
    ds.SeriesDescription = "Axial 5 mm"
    ds.PatientName = "Example^Patient"
    ds.PatientID = "ZX-EXAMPLE"
    ds.PatientBirthDate = "19700101"
    ds.PatientSex = "O"
    ds.StudyInstanceUID = study
    ds.SeriesInstanceUID = series
    ds.FrameOfReferenceUID = frame
    ds.StudyID = "1"
    ds.SeriesNumber = 1
    ds.InstanceNumber = k + 1
    ds.PatientPosition = "HFS"
    ds.ImagePositionPatient = [-SIZE * SPACING / 2, -SIZE * SPACING / 2, k * THICKNESS]
    ds.ImageOrientationPatient = [1, 0, 0, 0, 1, 0]
    ds.SliceThickness = THICKNESS
    ds.SliceLocation = k * THICKNESS
    ds.PixelSpacing = [SPACING, SPACING]
    ds.Rows = ds.Columns = SIZE
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = "MONOCHROME2"
    ds.BitsAllocated = 16
    ds.BitsStored = 12
    ds.HighBit = 11
    ds.PixelRepresentation = 0
    ds.RescaleIntercept = -1024
    ds.RescaleSlope = 1
    ds.WindowCenter = 40
    ds.WindowWidth = 400
    values = [v for row in slice_pixels(k) for v in row]
    ds.PixelData = struct.pack("<%dH" % len(values), *values)
    ds.is_little_endian = True
    ds.is_implicit_VR = False
    return ds


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    study, series, frame = uid("study"), uid("series"), uid("frame")
    with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as archive:
        for k in range(SLICES):
            buffer = io.BytesIO()
            dataset(k, study, series, frame).save_as(buffer, write_like_original=False)
            entry = zipfile.ZipInfo("example/CT%03d.dcm" % (k + 1), date_time=(2026, 1, 1, 9, 0, 0))
            entry.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(entry, buffer.getvalue())


if __name__ == "__main__":
    main()
