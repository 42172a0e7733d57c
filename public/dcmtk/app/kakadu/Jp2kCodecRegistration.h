#pragma once
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmjpeg/djutils.h>

/// Registers with the DICOM library's codec list, under one shared codec parameter built
/// from the arguments, the library's six JPEG encoders (baseline, extended, spectral
/// selection, progressive, lossless SV1, lossless) and then the JPEG 2000 encoders
/// DJEncoder2K (.91) and DJEncoder2KLossLess (.90). Only the first call in the process
/// (or the first after cleanupJpegEncoders) registers; later ones return at once. Safe
/// to call from several threads at the same time. The arguments mean what they mean for
/// the library's DJEncoderRegistration::registerCodecs; the defaults are the system's.
void registerJpegEncoders(E_CompressionColorSpaceConversion pCompressionCSConversion = ECC_lossyYCbCr,
                          E_UIDCreation pCreateSOPInstanceUID = EUC_default,
                          OFBool pOptimizeHuffman = OFFalse, int pSmoothingFactor = 0,
                          int pForcedBitDepth = 0, Uint32 pFragmentSize = 0,
                          OFBool pCreateOffsetTable = OFTrue, E_SubSampling pSampleFactors = ESS_444,
                          OFBool pWriteYBR422 = OFFalse, OFBool pConvertToSC = OFFalse,
                          unsigned long pWindowType = 0, unsigned long pWindowParameter = 0,
                          double pVoiCenter = 0.0, double pVoiWidth = 0.0, unsigned long pRoiLeft = 0,
                          unsigned long pRoiTop = 0, unsigned long pRoiWidth = 0,
                          unsigned long pRoiHeight = 0, OFBool pUsePixelValues = OFTrue,
                          OFBool pUseModalityRescale = OFFalse, OFBool pAcceptWrongPaletteTags = OFFalse,
                          OFBool pAcrNemaCompatibility = OFFalse, OFBool pRealLossless = OFTrue);

/// Deregisters and deletes the eight encoders and their parameter, when registered.
/// Call once at shut-down, after every thread that codes has ended.
void cleanupJpegEncoders();

/// True between a registration and its clean-up.
bool jpegEncodersRegistered();
