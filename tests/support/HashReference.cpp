/*
 * Passes texts to a separate hashing program and collects its answers. The texts travel as lines
 * of hex digits in a temporary file, and the answers come back as decimal numbers on the program's
 * output. Texts and hashes are matched by position alone, so their order and number must survive
 * the trip.
 */
#include "tests/support/HashReference.h"

#include <random>
#include <sstream>

#include "tests/support/Processes.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

namespace zxtest {
namespace {

// The loop variable is unsigned so that c >> 4 stays within 0 to 15 for bytes from 0x80 up: byte
// 0xAF gives "af".
std::string hex(const std::string& bytes) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

}  // namespace

std::vector<std::string> hashTestTexts() {
  std::mt19937 rnd(301);
  std::vector<std::string> texts = {"", "a", "1.2.840.10008.5.1.4.1.1.2", "unknownStudy",
                                    "unknownSeries", "CT.1.2.826.0.1.3680043.10.511.1.2.1",
                                    "Mueller_Test_123"};
  for (size_t len = 0; len <= 300; ++len)
    for (int k = 0; k < 3; ++k) {
      std::string s(len, '\0');
      // The cast keeps the low 8 bits, so zero bytes and newlines occur too; hex keeps them from
      // breaking the line format.
      for (char& c : s) c = static_cast<char>(rnd());
      texts.push_back(s);
    }
  texts.push_back(std::string(5000, 'q'));
  return texts;
}

bool libcxxStringHashes(const std::vector<std::string>& texts, std::vector<uint64_t>* hashes,
                        std::string* why) {
  // Built beside this library's objects when clang and libc++ are installed.
  const std::string program = binaryDir() + "/tests/support/libcxx_hash";
  if (!fileExists(program)) {
    *why = "no libc++ reference built (clang, libc++-dev)";
    return false;
  }
  TempDir tmp;
  std::string input;
  for (const std::string& s : texts) input += hex(s) + "\n";
  if (!writeFile(tmp.file("in.txt"), input)) {
    *why = "cannot write " + tmp.file("in.txt");
    return false;
  }
  // The shell is there for the redirection, since run() gives its child /dev/null as standard
  // input.
  const RunResult r = run({"sh", "-c", program + " < " + tmp.file("in.txt")}, 60);
  if (r.exitCode != 0) {
    *why = program + " failed: " + r.output;
    return false;
  }
  std::istringstream out(r.output);
  hashes->clear();
  unsigned long long value = 0;
  while (hashes->size() < texts.size() && out >> value) hashes->push_back(value);
  if (hashes->size() != texts.size()) {
    *why = "the reference printed " + std::to_string(hashes->size()) + " hashes for " +
           std::to_string(texts.size()) + " texts";
    return false;
  }
  return true;
}

}  // namespace zxtest
