#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class DcmDataset;

namespace zxtest {

/// Writes a small image data set as a Part 10 file (explicit little endian unless
/// `implicitVR`); with `withMeta` false, as a bare data set.
/// The data set gets the usual image elements: SOP class secondary capture, the UIDs.
bool writeDicom(const std::string& path, DcmDataset& dataset, bool withMeta = true,
                bool implicitVR = false);

/// Fills rows, columns, bits and photometric elements of a grey 16-bit image with `values`.
void setGrey16(DcmDataset& dataset, int rows, int columns, int bitsStored, bool isSigned,
               const std::vector<uint16_t>& values);

/// Fills an 8-bit RGB image, planar configuration as given; `rgb` is interleaved R, G, B
/// and is stored by plane when planar is 1.
void setRgb8(DcmDataset& dataset, int rows, int columns, int planar,
             const std::vector<uint8_t>& rgb);

/// Output of a program, or empty when it failed.
std::string runOutput(const std::vector<std::string>& argv);

/// The value dcmdump (+U8) prints for a top-level tag: the text inside the brackets for
/// strings, the number for a single binary number; empty when absent.
std::string dcmdumpValue(const std::string& file, int group, int element);

/// Every top-level element dcmdump (+U8) prints, by tag "(gggg,eeee)", valued as
/// dcmdumpValue() gives them.
std::map<std::string, std::string> dcmdumpTopLevel(const std::string& file);

/// Reads an 8-bit binary PGM (P5) or PPM (P6) file; false on any error.
bool readPnm(const std::string& path, int& width, int& height, int& channels,
             std::vector<uint8_t>& pixels);

}  // namespace zxtest
