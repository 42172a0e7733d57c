#include "public/dcmtk/app/dcmCharset.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "public/dcmtk/app/dcmReader.h"
#include "public/dcmtk/app/dcmReaderInternal.h"
#include "tests/public/dcmtk/app/DicomFixtures.h"
#include "tests/support/TestPaths.h"

namespace {

namespace fs = std::filesystem;
using dcmSDK::dcmCharsetDecoder;
using Kind = dcmCharsetDecoder::Kind;

// Every text value of each file (sequences included) as pydicom decodes it, by path
// "gggg,eeee" with "gggg,eeee/item/" in front for values inside sequence items; a "file"
// line heads each file's values.
const char kPydicomValues[] = R"(
import sys, pydicom
from pydicom.valuerep import PersonName
TEXT = {'PN', 'SH', 'LO', 'UC', 'ST', 'LT', 'UT'}
def text(x):
    if not isinstance(x, PersonName):
        return str(x)
    # pydicom drops trailing empty component groups; they stay, as stored.
    groups = x.original_string.count(b'=') + 1 if x.original_string else 1
    return '='.join(x.components) + '=' * (groups - max(1, len(x.components)))
def walk(ds, prefix):
    for elem in ds:
        tag = '%04x,%04x' % (elem.tag.group, elem.tag.element)
        if elem.VR == 'SQ':
            for i, item in enumerate(elem.value):
                walk(item, prefix + tag + '/' + str(i) + '/')
        elif elem.VR in TEXT and elem.value is not None:
            v = elem.value
            s = '\\'.join(text(x) for x in v) if elem.VM > 1 else text(v)
            print(prefix + tag + '\t' + s.strip().encode('utf-8').hex())
for path in sys.argv[1:]:
    print('file\t' + path.encode('utf-8').hex())
    ds = pydicom.dcmread(path)
    walk(ds, '')
)";

std::string fromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// pydicomValues for each of the files, from one run of pydicom, by path.
std::map<std::string, std::map<std::string, std::string>> pydicomValues(
    const std::vector<std::string>& paths) {
  std::vector<std::string> argv = {"/usr/bin/python3", "-c", kPydicomValues};
  argv.insert(argv.end(), paths.begin(), paths.end());
  std::map<std::string, std::map<std::string, std::string>> files;
  std::map<std::string, std::string>* values = nullptr;
  std::istringstream lines(zxtest::runOutput(argv));
  std::string line;
  while (std::getline(lines, line)) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    if (line.compare(0, tab, "file") == 0)
      values = &files[fromHex(line.substr(tab + 1))];
    else if (values != nullptr)
      (*values)[line.substr(0, tab)] = fromHex(line.substr(tab + 1));
  }
  return files;
}

void ourValues(DcmItem* item, const std::string& prefix, std::map<std::string, std::string>& out) {
  for (unsigned long i = 0; i < item->card(); ++i) {
    DcmElement* element = item->getElement(i);
    char tag[16];
    snprintf(tag, sizeof tag, "%04x,%04x", element->getGTag(), element->getETag());
    if (element->ident() == EVR_SQ) {
      DcmSequenceOfItems* sequence = static_cast<DcmSequenceOfItems*>(element);
      for (unsigned long k = 0; k < sequence->card(); ++k)
        ourValues(sequence->getItem(k), prefix + tag + "/" + std::to_string(k) + "/", out);
      continue;
    }
    char* value = nullptr;
    if (element->getString(value).bad()) continue;
    std::string text;
    if (value != nullptr) text.assign(value, strnlen(value, element->getLength()));
    dcmSDK::reader::stripSpace(text);
    out[prefix + tag] = text;
  }
}

bool pydicomAvailable() {
  return zxtest::runOutput({"/usr/bin/python3", "-c", "import pydicom; print('ok')"}) == "ok\n";
}

// All character-set files pydicom ships (the standard's examples: code extensions with
// Japanese, Korean and Chinese, Latin, Cyrillic, Greek, Arabic, Hebrew, a sequence in
// another character set): every text value, nested ones too, reads as pydicom decodes it.
TEST(DcmCharset, PydicomCharacterSetFilesDecodeAsPydicomDoes) {
  const fs::path folder =
      fs::path(zxtest::pydicomFile("CT_small.dcm")).parent_path().parent_path() / "charset_files";
  if (!fs::is_directory(folder) || !pydicomAvailable()) GTEST_SKIP() << "pydicom not installed";
  int files = 0;
  dcmSDK::dcmReader reader;
  std::vector<std::string> paths;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    if (entry.path().extension() == ".dcm") paths.push_back(entry.path().string());
  const auto pydicomFiles = pydicomValues(paths);
  for (const std::string& path : paths) {
    const std::string name = fs::path(path).filename().string();
    const std::map<std::string, std::string> expected =
        pydicomFiles.count(path) ? pydicomFiles.at(path) : std::map<std::string, std::string>();
    ASSERT_FALSE(expected.empty()) << name;

    DcmFileFormat file;
    ASSERT_TRUE(dcmSDK::reader::loadWithReaderOptions(file, path.c_str()).good()) << name;
    char charset[100];
    EXPECT_TRUE(dcmSDK::reader::convertToUtf8(file, charset)) << name;
    std::map<std::string, std::string> ours;
    ourValues(file.getDataset(), "", ours);
    for (const auto& e : expected) {
      // pydicom knows private dictionaries the library does not: values it reads as text
      // the library keeps as bytes (UN).
      const std::string tag = e.first.substr(e.first.rfind('/') + 1);
      if (ours.count(e.first) == 0 && (std::stoi(tag.substr(0, 4), nullptr, 16) & 1)) continue;
      ASSERT_EQ(1u, ours.count(e.first)) << name << " " << e.first;
      EXPECT_EQ(e.second, ours[e.first]) << name << " " << e.first;
      EXPECT_EQ(e.second, dcmSDK::toValidUtf8(ours[e.first])) << name << " " << e.first;
    }

    // The reader's own answers: Patient's Name as stored (trailing empty component
    // groups kept), and private values the library keeps as bytes (UN) as the text
    // pydicom reads from them.
    ASSERT_TRUE(reader.loadFile(path.c_str())) << name;
    char text[256];
    if (expected.count("0010,0010")) {
      ASSERT_TRUE(reader.getTagString(0x0010, 0x0010, text, sizeof text)) << name;
      EXPECT_EQ(expected.at("0010,0010"), text) << name;
    }
    for (const auto& e : expected) {
      if (e.first.find('/') != std::string::npos) continue;
      const int group = std::stoi(e.first.substr(0, 4), nullptr, 16);
      const int element = std::stoi(e.first.substr(5, 4), nullptr, 16);
      if ((group & 1) == 0 || e.second.empty()) continue;
      EXPECT_TRUE(reader.getTagString(group, element, text, sizeof text)) << name << " " << e.first;
      EXPECT_EQ(e.second, text) << name << " " << e.first;
    }
    ++files;
  }
  EXPECT_GE(files, 17);
}

// Decoding rules beyond the example files: the designations return to those of the first
// value at each delimiter of the value's kind, G0 and G1 sets combine, and what cannot
// be converted becomes U+FFFD and is reported, as the text has lost what those bytes held.
TEST(DcmCharset, CodeExtensionCases) {
  static const struct {
    const char* charset;
    Kind kind;
    const char* stored;
    const char* utf8;
    bool whole;
  } cases[] = {
      // JIS X 0208 pairs may hold '^' (0x5E) and '=' (0x3D): no reset inside them.
      {"\\ISO 2022 IR 87", Kind::PersonName, "\x1b$B$d$^$@\x1b(B^\x1b$B$?$m$&\x1b(B",
       "\xe3\x82\x84\xe3\x81\xbe\xe3\x81\xa0^\xe3\x81\x9f\xe3\x82\x8d\xe3\x81\x86", true},
      // Kanji, then ISO 646 again before the delimiter.
      {"\\ISO 2022 IR 87", Kind::PersonName, "\x1b$B;3ED\x1b(B^Taro",
       "\xe5\xb1\xb1\xe7\x94\xb0^Taro", true},
      // Reset at '=' and '^': the Katakana of IR 13 comes back after a Korean G1.
      {"ISO 2022 IR 13\\ISO 2022 IR 149", Kind::PersonName, "\xd4\xcf=\x1b$)C\xc8\xab^\xd4",
       "\xef\xbe\x94\xef\xbe\x8f=\xed\x99\x8d^\xef\xbe\x94", true},
      // Multi-valued: '\\' resets, '^' does not (so the last byte has no G1 set).
      {"\\ISO 2022 IR 100", Kind::MultiValued, "\x1b-A\xe9^\xe9\\\xe9",
       "\xc3\xa9^\xc3\xa9\\\xef\xbf\xbd", false},
      // Text: a line break resets, a backslash is text (the last byte has no G1 set).
      {"\\ISO 2022 IR 144", Kind::Text, "\x1b-L\xbf\\\xbf\r\n\xbf",
       "\xd0\x9f\\\xd0\x9f\r\n\xef\xbf\xbd", false},
      // JIS X 0212, Thai, GB 2312 and Latin-1 as the first value.
      {"\\ISO 2022 IR 159", Kind::PersonName, "\x1b$(D\x30\x21\x1b(B", "\xe4\xb8\x82", true},
      {"ISO 2022 IR 166", Kind::MultiValued, "\xa1", "\xe0\xb8\x81", true},
      {"\\ISO 2022 IR 58", Kind::PersonName, "\x1b$)A\xcd\xf5", "\xe7\x8e\x8b", true},
      {"ISO 2022 IR 100\\ISO 2022 IR 126", Kind::MultiValued, "\xe9\x1b-F\xe1\\\xe9",
       "\xc3\xa9\xce\xb1\\\xc3\xa9", true},
      // Damage: unknown escape, half a JIS character, bytes no set was designated for,
      // a byte outside the set, an unknown term.
      {"\\ISO 2022 IR 87", Kind::PersonName, "A\x1b$Zb", "A\xef\xbf\xbd$Zb", false},
      {"\\ISO 2022 IR 87", Kind::PersonName, "\x1b$B;", "\xef\xbf\xbd", false},
      {"\\ISO 2022 IR 87", Kind::PersonName, "\xff\xfe", "\xef\xbf\xbd\xef\xbf\xbd", false},
      {"ISO 2022 IR 13", Kind::PersonName, "\xe0", "\xef\xbf\xbd", false},
      {"ISO 2022 IR 999", Kind::PersonName, "A\xe9", "A\xef\xbf\xbd", false},
      {"ISO_IR 192", Kind::PersonName, "\xc3\xa9\xc3", "\xc3\xa9\xef\xbf\xbd", false},
      // Sets without a G1 set, and repertoires without the byte: TIS 620 has no 0xDB,
      // ISO 8859-3 no 0xA5, ISO 8859-8 no 0xBF; iconv's tables decide.
      {"ISO 2022 IR 6", Kind::PersonName, "M\xfcller", "M\xef\xbf\xbdller", false},
      {"ISO 2022 IR 6\\ISO 2022 IR 100", Kind::PersonName, "M\xfcller", "M\xef\xbf\xbdller", false},
      {"", Kind::Text, "\x80", "\xef\xbf\xbd", false},
      {"ISO_IR 166", Kind::PersonName, "\xa1\xdb", "\xe0\xb8\x81\xef\xbf\xbd", false},
      {"ISO_IR 109", Kind::PersonName, "\xa5", "\xef\xbf\xbd", false},
      {"ISO_IR 138", Kind::MultiValued, "\xe0\\\xbf", "\xd7\x90\\\xef\xbf\xbd", false},
      {"GB18030", Kind::PersonName, "\xd5\xc5\xff", "\xe5\xbc\xa0\xef\xbf\xbd", false},
      // The same sets decode the bytes they hold whole.
      {"ISO 2022 IR 6", Kind::PersonName, "Muller^Hans", "Muller^Hans", true},
      {"ISO_IR 192", Kind::PersonName, "\xc3\xa9", "\xc3\xa9", true},
      {"ISO_IR 166", Kind::PersonName, "\xa1\xdf", "\xe0\xb8\x81\xe0\xb8\xbf", true},
  };
  for (const auto& c : cases) {
    dcmCharsetDecoder decoder(c.charset);
    bool whole = !c.whole;
    EXPECT_EQ(c.utf8, decoder.decode(c.stored, c.kind, &whole)) << c.charset << " " << c.stored;
    EXPECT_EQ(c.whole, whole) << c.charset << " " << c.stored;
    // The report is of the one value: a whole value after a damaged one is whole.
    if (!c.whole) {
      decoder.decode("A", c.kind, &whole);
      EXPECT_TRUE(whole) << c.charset;
    }
  }
}

// Whatever the bytes, the result is UTF-8.
TEST(DcmCharset, AnyBytesGiveUtf8) {
  static const char* const charsets[] = {"\\ISO 2022 IR 87", "ISO 2022 IR 13\\ISO 2022 IR 87",
                                         "\\ISO 2022 IR 149", "\\ISO 2022 IR 58",
                                         "ISO 2022 IR 100\\ISO 2022 IR 159", "ISO_IR 192",
                                         "GB18030", "ISO 2022 IR 166"};
  std::mt19937 random(301);
  for (const char* charset : charsets) {
    dcmCharsetDecoder decoder(charset);
    for (int n = 0; n < 200; ++n) {
      std::string bytes(static_cast<size_t>(random() % 40), '\0');
      for (char& b : bytes) b = static_cast<char>(n % 3 == 0 ? "\x1b$B()-^=\\"[random() % 9] : random());
      const std::string out = decoder.decode(bytes, static_cast<Kind>(n % 3));
      ASSERT_EQ(out, dcmSDK::toValidUtf8(out)) << charset;
    }
  }
}

TEST(DcmCharset, KnownCharacterSets) {
  static const struct { const char* value; bool known; } cases[] = {
      {"ISO_IR 100", true},        {"ISO_IR 192", true},          {"GB18030", true},
      {"\\ISO 2022 IR 87", true}, {"ISO 2022 IR 13\\ISO 2022 IR 159", true},
      {"ISO 2022 IR 6\\ISO 2022 IR 58", true},   {"ISO_IR 999", false},
      {"ISO_IR 192\\ISO 2022 IR 87", false},   {"\\ISO 2022 IR 88", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.known, dcmSDK::isKnownCharacterSet(c.value)) << c.value;
}

}  // namespace
