#!/usr/bin/env python3
"""Renders a CT series with plain VTK as the volume viewer shows it when opened: the
default preset of the series' window (the colour table's 256 entries spread over the
window, opacity rising from 0 to 1 across it, shaded), a black background, a parallel
camera looking at the patient's front, head up (the patient's left on the right), the box
of the volume fitted to the view. The viewer's camera stands where a 30-degree view would
take in the volume's bounding sphere (half the box's diagonal and 1 mm), which places its
headlight; its colours pass a final window of 0.9 at level 0.45. Samples along each ray
at the finest voxel spacing divided by SAMPLES_PER_VOXEL (default 2: the view's still
frames sample at half the spacing when each takes a second or more, down to an eighth
when they are quick). Writes a binary PPM.

usage: volume_reference.py SERIES_FOLDER COLOUR_PLIST WIDTH HEIGHT OUT.ppm [SAMPLES_PER_VOXEL]
"""
import math
import os
import plistlib
import struct
import sys

import pydicom
from vtkmodules.vtkCommonCore import vtkShortArray
from vtkmodules.vtkCommonDataModel import vtkImageData, vtkPiecewiseFunction
from vtkmodules.vtkRenderingCore import (vtkColorTransferFunction, vtkRenderer,
                                         vtkRenderWindow, vtkVolume, vtkVolumeProperty,
                                         vtkWindowToImageFilter)
from vtkmodules.vtkRenderingVolumeOpenGL2 import vtkOpenGLGPUVolumeRayCastMapper
import vtkmodules.vtkRenderingOpenGL2  # noqa: F401 (the OpenGL back end)


def read_series(folder):
    """Slices sorted along the normal, as Hounsfield values in a vtkImageData."""
    slices = []
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        try:
            ds = pydicom.dcmread(path)
        except Exception:
            continue
        if "PixelData" not in ds:
            continue
        slices.append(ds)
    if not slices:
        sys.exit("no images in " + folder)
    slices.sort(key=lambda d: float(d.ImagePositionPatient[2]))
    first = slices[0]
    rows, columns = int(first.Rows), int(first.Columns)
    sx, sy = (float(v) for v in first.PixelSpacing)  # row spacing, column spacing
    sz = (float(slices[-1].ImagePositionPatient[2]) - float(first.ImagePositionPatient[2])) / max(
        1, len(slices) - 1)
    image = vtkImageData()
    image.SetDimensions(columns, rows, len(slices))
    image.SetSpacing(sy, sx, sz)
    image.SetOrigin(*(float(v) for v in first.ImagePositionPatient))
    values = vtkShortArray()
    values.SetNumberOfValues(rows * columns * len(slices))
    at = 0
    for ds in slices:
        slope, intercept = float(ds.RescaleSlope), float(ds.RescaleIntercept)
        stored = struct.unpack("<%dH" % (rows * columns), ds.PixelData[:rows * columns * 2])
        for v in stored:
            values.SetValue(at, int(round(v * slope + intercept)))
            at += 1
    image.GetPointData().SetScalars(values)
    return image, float(first.WindowCenter), float(first.WindowWidth)


def main():
    if len(sys.argv) not in (6, 7):
        sys.exit(__doc__)
    per_voxel = float(sys.argv[6]) if len(sys.argv) == 7 else 2.0
    folder, plist, width, height, out = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(
        sys.argv[4]), sys.argv[5]
    image, centre, window = read_series(folder)
    with open(plist, "rb") as f:
        table = plistlib.load(f)
    color, opacity = vtkColorTransferFunction(), vtkPiecewiseFunction()
    w = window if window > 0 else 1.0
    for e in range(256):
        position = centre - 0.5 * w + w / 255.0 * e
        color.AddRGBPoint(position, table["Red"][e] / 255.0, table["Green"][e] / 255.0,
                          table["Blue"][e] / 255.0)
        opacity.AddPoint(position, e / 255.0)
    prop = vtkVolumeProperty()
    prop.SetColor(color)
    prop.SetScalarOpacity(opacity)
    prop.SetInterpolationTypeToLinear()
    prop.ShadeOn()
    prop.SetAmbient(0.15)
    prop.SetDiffuse(0.9)
    prop.SetSpecular(0.3)
    prop.SetSpecularPower(15.0)
    mapper = vtkOpenGLGPUVolumeRayCastMapper()
    mapper.SetInputData(image)
    mapper.SetAutoAdjustSampleDistances(0)
    mapper.SetSampleDistance(min(image.GetSpacing()) / per_voxel)
    mapper.SetFinalColorWindow(0.9)
    mapper.SetFinalColorLevel(0.45)
    volume = vtkVolume()
    volume.SetMapper(mapper)
    volume.SetProperty(prop)

    renderer = vtkRenderer()
    renderer.SetBackground(0, 0, 0)
    renderer.AddVolume(volume)
    win = vtkRenderWindow()
    win.SetOffScreenRendering(1)
    win.SetMultiSamples(0)
    win.SetSize(width, height)
    win.AddRenderer(renderer)

    # Axial slices of a patient lying head first: from anterior (-y) along +y, superior (+z)
    # up, so +x (the patient's left) runs to the right.
    dims, spacing, origin = image.GetDimensions(), image.GetSpacing(), image.GetOrigin()
    half = [spacing[i] * (dims[i] - 1) * 0.5 for i in range(3)]
    focus = [origin[i] + half[i] for i in range(3)]
    camera = renderer.GetActiveCamera()
    camera.ParallelProjectionOn()
    camera.SetFocalPoint(*focus)
    radius = 0.5 * math.sqrt(sum((2 * h) ** 2 for h in half)) + 1.0
    camera.SetPosition(focus[0], focus[1] - radius / math.sin(math.radians(15.0)), focus[2])
    camera.SetViewUp(0, 0, 1)
    # The box across the view (x) and up it (z), fitted by the tighter side.
    mm_per_pixel = max(2 * half[0] / width, 2 * half[2] / height)
    camera.SetParallelScale(0.5 * height * mm_per_pixel)
    renderer.ResetCameraClippingRange()
    win.Render()

    grab = vtkWindowToImageFilter()
    grab.SetInput(win)
    grab.SetInputBufferTypeToRGB()
    grab.ReadFrontBufferOff()
    grab.Update()
    pixels = grab.GetOutput().GetPointData().GetScalars()
    # VTK's rows run bottom up; the file's top down.
    data = bytearray(width * height * 3)
    for y in range(height):
        row = (height - 1 - y) * width
        for x in range(width):
            for c in range(3):
                data[(y * width + x) * 3 + c] = int(pixels.GetComponent(row + x, c))
    with open(out, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (width, height))
        f.write(bytes(data))


if __name__ == "__main__":
    main()
