/*
 * Turns a command line into a flat list of strings, each with a consumed mark. Drivers take
 * options with find and advance, attribute parsers walk the rest with first, next and
 * consumeCurrent, and showUnrecognized reports what nobody took. Both ways of reading share one
 * position, so a search and a walk should not be interleaved.
 */
#include "public/dcmtk/app/kakadu/J2kArgs.h"

#include <cstring>
#include <fstream>

#include "public/dcmtk/app/kakadu/J2kMessage.h"

namespace j2k {

J2kArgs::J2kArgs(int argc, const ArgSlot* argv) {
  for (int i = 1; i < argc && ok_; ++i) {
    // The length is bounded by the slot, so an argument filling all 256 bytes without a terminator
    // is still read correctly.
    std::string text(argv[i], strnlen(argv[i], kArgSlotSize));
    if (text == "-s") {
      if (i + 1 >= argc) {
        error("\"-s\" argument requires a file name!");
        ok_ = false;
        break;
      }
      ++i;
      ok_ = expandFile(std::string(argv[i], strnlen(argv[i], kArgSlotSize)));
      continue;
    }
    add(text);
  }
}

J2kArgs::J2kArgs(const std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size() && ok_; ++i) {
    // Unlike the other constructor, a final "-s" without a file name is kept as an ordinary
    // argument.
    if (args[i] == "-s" && i + 1 < args.size()) {
      ok_ = expandFile(args[++i]);
      continue;
    }
    add(args[i]);
  }
}

void J2kArgs::add(const std::string& arg) { args_.push_back(Arg{arg, false}); }

// Words go straight to the list, so a "-s" inside the file is not expanded. Quotes have no special
// meaning.
bool J2kArgs::expandFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) {
    error("Unable to open the argument file, \"" + path + "\".");
    return false;
  }
  std::string line;
  while (std::getline(in, line)) {
    // The comment sign also works inside a word: "abc#def" yields "abc".
    size_t comment = line.find_first_of("#%");
    if (comment != std::string::npos) line.erase(comment);
    size_t pos = 0;
    while (pos < line.size()) {
      while (pos < line.size() && isspace(static_cast<unsigned char>(line[pos]))) ++pos;
      size_t end = pos;
      while (end < line.size() && !isspace(static_cast<unsigned char>(line[end]))) ++end;
      if (end > pos) add(line.substr(pos, end - pos));
      pos = end;
    }
  }
  return true;
}

// Takes the first unconsumed match, so repeated calls find repeated options. A miss leaves the
// position unchanged.
bool J2kArgs::find(const char* option) {
  for (size_t i = 0; i < args_.size(); ++i) {
    if (!args_[i].consumed && args_[i].text == option) {
      args_[i].consumed = true;
      current_ = static_cast<long>(i);
      return true;
    }
  }
  return false;
}

const char* J2kArgs::peekValue(const char* option) const {
  for (size_t i = 0; i + 1 < args_.size(); ++i) {
    if (!args_[i].consumed && args_[i].text == option)
      return args_[i + 1].consumed ? nullptr : args_[i + 1].text.c_str();
  }
  return nullptr;
}

// Moves onto the returned string, so further calls collect the following values of the same
// option.
const char* J2kArgs::advance() {
  if (current_ < 0) return nullptr;
  size_t i = static_cast<size_t>(current_) + 1;
  if (i >= args_.size() || args_[i].consumed) return nullptr;
  args_[i].consumed = true;
  current_ = static_cast<long>(i);
  return args_[i].text.c_str();
}

const char* J2kArgs::first() {
  current_ = -1;
  return next();
}

const char* J2kArgs::next() {
  // Starts behind the current position; -1 therefore means the beginning of the list.
  for (size_t i = static_cast<size_t>(current_ + 1); i < args_.size(); ++i) {
    if (!args_[i].consumed) {
      current_ = static_cast<long>(i);
      return args_[i].text.c_str();
    }
  }
  // Parking behind the end makes consumeCurrent and advance do nothing until the position is set
  // again.
  current_ = static_cast<long>(args_.size());
  return nullptr;
}

void J2kArgs::consumeCurrent() {
  if (current_ >= 0 && static_cast<size_t>(current_) < args_.size())
    args_[static_cast<size_t>(current_)].consumed = true;
}

int J2kArgs::showUnrecognized() {
  int count = 0;
  for (const Arg& a : args_) {
    if (a.consumed) continue;
    print("Unused argument: \"" + a.text + "\"\n");
    ++count;
  }
  return count;
}

}  // namespace j2k
