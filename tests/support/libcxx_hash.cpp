// Reads lines of hexadecimal bytes and prints std::hash<std::string> of each, one
// decimal number per line. Built with libc++ only, as a reference for the store hash.
#include <cstdio>
#include <functional>
#include <iostream>
#include <string>

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    std::string bytes;
    for (size_t i = 0; i + 1 < line.size(); i += 2)
      bytes += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
    std::cout << std::hash<std::string>()(bytes) << '\n';
  }
  return 0;
}
