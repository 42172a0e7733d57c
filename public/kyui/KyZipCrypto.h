#pragma once
#include <cstddef>
#include <cstdint>

// The traditional zip password cipher (PKWARE), which the zip routines apply themselves:
// the system's minizip build does not produce or read archives that Info-ZIP accepts.
namespace KyUI {
namespace zipInternal {

constexpr size_t kCryptHeaderSize = 12;

class ZipCrypto {
 public:
  explicit ZipCrypto(const char* password);
  void encrypt(unsigned char* data, size_t n);
  void decrypt(unsigned char* data, size_t n);
  /// The 12-byte header that starts an encrypted entry: random bytes ending with the
  /// check byte (the high byte of the entry's CRC-32), encrypted.
  void makeHeader(uint32_t crc, unsigned char header[kCryptHeaderSize]);

 private:
  unsigned char keyByte() const;
  void update(unsigned char plain);

  uint32_t keys_[3];
};

}  // namespace zipInternal
}  // namespace KyUI
