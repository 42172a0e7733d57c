/*
 * Encrypts and decrypts bytes in place with three running keys. The constructor feeds the password
 * through update; after that encrypt, decrypt and makeHeader all advance the same keys, so one
 * object serves one entry: the header first, then the data in order.
 */
#include "public/kyui/KyZipCrypto.h"

#include <zlib.h>

#include <random>

namespace KyUI {
namespace zipInternal {
namespace {

inline uint32_t crcByte(uint32_t crc, unsigned char b) {
  static const z_crc_t* table = get_crc_table();
  return table[(crc ^ b) & 0xff] ^ (crc >> 8);
}

}  // namespace

ZipCrypto::ZipCrypto(const char* password) : keys_{0x12345678u, 0x23456789u, 0x34567890u} {
  for (const char* p = password != nullptr ? password : ""; *p != '\0'; ++p)
    update(static_cast<unsigned char>(*p));
}

unsigned char ZipCrypto::keyByte() const {
  // Setting bit 1 keeps t from being zero, and t is at most 65535, so the product below fits in 32
  // bits.
  const uint32_t t = (keys_[2] & 0xffffu) | 2u;
  return static_cast<unsigned char>(((t * (t ^ 1u)) >> 8) & 0xffu);
}

void ZipCrypto::update(unsigned char plain) {
  keys_[0] = crcByte(keys_[0], plain);
  keys_[1] = (keys_[1] + (keys_[0] & 0xffu)) * 134775813u + 1u;
  keys_[2] = crcByte(keys_[2], static_cast<unsigned char>(keys_[1] >> 24));
}

void ZipCrypto::encrypt(unsigned char* data, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const unsigned char plain = data[i];
    data[i] = plain ^ keyByte();
    update(plain);
  }
}

void ZipCrypto::decrypt(unsigned char* data, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    data[i] ^= keyByte();
    // The keys advance by the plain byte, so this must follow the decryption; encrypt saves the
    // plain byte first for the same reason.
    update(data[i]);
  }
}

void ZipCrypto::makeHeader(uint32_t crc, unsigned char header[kCryptHeaderSize]) {
  std::random_device random;
  for (size_t i = 0; i < kCryptHeaderSize - 2; ++i) header[i] = static_cast<unsigned char>(random());
  // A crc of 0x12345678 puts 0x34 and then 0x12 here, before encryption.
  header[kCryptHeaderSize - 2] = static_cast<unsigned char>(crc >> 16);
  header[kCryptHeaderSize - 1] = static_cast<unsigned char>(crc >> 24);
  encrypt(header, kCryptHeaderSize);
}

}  // namespace zipInternal
}  // namespace KyUI
