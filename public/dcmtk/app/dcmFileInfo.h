#pragma once
#include <string>
#include <vector>

class DcmFileFormat;

/// A light reader of DICOM Part 10 files for header work: checks that a file is a DICOM
/// file, reads header values as strings, lists all elements and gives the pixel aspect.
/// The data set is loaded when the first value is asked for. Texts are UTF-8 when the
/// file's Specific Character Set could be converted. One object serves one thread at a
/// time.
class dcmFileInfo {
 public:
  /// One element of a listing. The caller owns each row (delete it).
  struct Row {
    char tag[50];          ///< "(0010,0010)", lower-case hexadecimal
    char value[256];       ///< the value text, at most 255 characters
    char attribute[256];   ///< first word of the dictionary name, "Unknown" if unknown
    int depth;             ///< 0 at the top; 2 more for each sequence level
    bool unknown;          ///< attribute is "Unknown"
  };

  dcmFileInfo();
  ~dcmFileInfo();
  dcmFileInfo(const dcmFileInfo&) = delete;
  dcmFileInfo& operator=(const dcmFileInfo&) = delete;

  /// True when the file exists, can be read and carries a file meta information header.
  /// Reads only the meta header; the data set is loaded by the first read.
  bool open(const char* path);
  /// Loads the data set now; false when it cannot be read (damaged or cut short).
  bool loadDataSet() { return load() && !cutShort_; }
  /// open and loadDataSet in one pass over the file: true when it carries a file meta
  /// information header and its data set reads to the end.
  bool openAndLoad(const char* path);
  /// True when the loaded data set holds an image: pixel data (integer, float or double)
  /// at the top level, and Rows and Columns above 0.
  bool hasImagePixels();

  /// The element's string value (stripped, at most 255 characters) in the object's own
  /// buffer, valid until the next call; empty when missing, empty or not a string.
  /// A value stored as UN reads as text when its bytes are text. An element missing at the top level is searched inside
  /// sequences (depth first); (0008,0005) reads as stored in the file.
  const char* getTagString(int group, int element);

  /// True when the file meta information names a media directory (a DICOMDIR: Media
  /// Storage SOP Class UID 1.2.840.10008.1.3.10), which indexes other files and holds no
  /// instance of its own.
  bool isMediaDirectory();

  /// Lists the file meta information and the data set, one row per element (items of
  /// sequences give none; their elements do), each value as the library's tree printer
  /// shows it: strings without their brackets, UIDs of the dictionary by name
  /// ("=CTImageStorage"), "(no value available)", "(not loaded)" for long values still in
  /// the file; values of unknown elements longer than 15 characters as "Bytes:" and their
  /// length. Rows belong to the caller; the returned array belongs to this object and
  /// lives until the next listing.
  /// @param count [out] number of rows; 0 with a null result when there is none.
  Row** dumpTags(int& count);

  /// Column spacing / row spacing from Pixel Spacing; 1 when it is missing or malformed.
  float getPixelAspect();

  /// Appends the pieces of text between delimiters; every piece counts, empty included.
  static void split(const std::string& text, char delimiter, std::vector<std::string>& out);
  /// The numbers (atof) of the text's backslash-separated parts.
  static std::vector<double> parseDecimals(const std::string& text);

  /// As dcmSDK::dcmReader::convertNames: 0 after construction; owners set it to
  /// dcmSDK::readerNameConversion().
  int convertNames = 0;

 private:
  bool load();
  void addRows(void* item, int depth, std::vector<Row*>& rows);

  char path_[1024] = {};
  DcmFileFormat* file_ = nullptr;
  bool converted_ = false;
  bool cutShort_ = false;  // a value of the loaded data set reaches past the file's end
  char cachedCharset_[100] = {};
  char result_[256] = {};
  std::vector<Row*> rows_;
};
