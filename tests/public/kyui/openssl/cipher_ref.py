#!/usr/bin/env python3
"""Independent answers for the cipher routine and archive tests, on python3-cryptography.

cipher_ref.py legacy-encode PASS IN OUT [SALTHEX]  salted triple-DES base64 text
cipher_ref.py legacy-decode PASS IN OUT            exit 1 on bad magic or padding
cipher_ref.py des-encode PASS IN OUT SALTHEX        salted single-DES CBC bytes, no base64
cipher_ref.py des-decode PASS IN OUT                exit 1 on bad magic or padding
cipher_ref.py v2-encode PASS IN OUT [LOG2N]        archive version 2
cipher_ref.py v2-decode PASS IN OUT                exit 1 on any failed check
cipher_ref.py check-private PEM                    prints "RSA 2048 65537 PKCS1"
cipher_ref.py check-public PEM                     prints "RSA 2048 65537 SPKI"
cipher_ref.py recover PUBPEM SIG OUT               PKCS #1 type 1 block -> data
cipher_ref.py sign PRIVPEM IN OUT                  data -> PKCS #1 type 1 block
"""
import base64
import hashlib
import os
import struct
import sys

from cryptography.hazmat.primitives import padding, serialization
from cryptography.hazmat.primitives.ciphers import Cipher, modes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.scrypt import Scrypt

try:
    from cryptography.hazmat.decrepit.ciphers.algorithms import TripleDES
except ImportError:
    from cryptography.hazmat.primitives.ciphers.algorithms import TripleDES

SEGMENT = 64 * 1024


def bytes_to_key(password, salt):
    d1 = hashlib.md5(password + salt).digest()
    d2 = hashlib.md5(d1 + password + salt).digest()
    return d1 + d2[:8], d2[8:]


def des_key(password, salt):
    # One MD5 block gives the 8-byte key and the 8-byte IV.
    d1 = hashlib.md5(password + salt).digest()
    return d1[:8], d1[8:]


def des_encode(password, data, salt):
    key, iv = des_key(password, salt)
    padder = padding.PKCS7(64).padder()
    # Triple DES with the same key three times is single DES.
    enc = Cipher(TripleDES(key * 3), modes.CBC(iv)).encryptor()
    return b"Salted__" + salt + enc.update(padder.update(data) + padder.finalize()) + enc.finalize()


def des_decode(password, blob):
    if len(blob) < 16 or blob[:8] != b"Salted__":
        return None
    key, iv = des_key(password, blob[8:16])
    dec = Cipher(TripleDES(key * 3), modes.CBC(iv)).decryptor()
    try:
        padded = dec.update(blob[16:]) + dec.finalize()
        unpadder = padding.PKCS7(64).unpadder()
        return unpadder.update(padded) + unpadder.finalize()
    except ValueError:
        return None


def legacy_encode(password, data, salt):
    key, iv = bytes_to_key(password, salt)
    padder = padding.PKCS7(64).padder()
    enc = Cipher(TripleDES(key), modes.CBC(iv)).encryptor()
    blob = b"Salted__" + salt + enc.update(padder.update(data) + padder.finalize()) + enc.finalize()
    text = base64.b64encode(blob)
    return b"".join(text[i:i + 64] + b"\n" for i in range(0, len(text), 64))


def legacy_decode(password, text):
    blob = base64.b64decode(text.replace(b"\n", b""))
    if len(blob) < 16 or blob[:8] != b"Salted__":
        return None
    key, iv = bytes_to_key(password, blob[8:16])
    dec = Cipher(TripleDES(key), modes.CBC(iv)).decryptor()
    try:
        padded = dec.update(blob[16:]) + dec.finalize()
        unpadder = padding.PKCS7(64).unpadder()
        return unpadder.update(padded) + unpadder.finalize()
    except ValueError:
        return None


def v2_key(password, header):
    log2n, r, p = header[8], header[9], header[10]
    return Scrypt(salt=header[11:27], length=32, n=1 << log2n, r=r, p=p).derive(password)


def v2_encode(password, data, log2n=15):
    header = b"ZXCODER2" + bytes([log2n, 8, 1]) + os.urandom(24)
    aead = AESGCM(v2_key(password, header))
    out = [header]
    count = max(1, (len(data) + SEGMENT - 1) // SEGMENT)
    for i in range(count):
        last = i == count - 1
        nonce = header[27:35] + struct.pack(">I", i)
        out.append(aead.encrypt(nonce, data[i * SEGMENT:(i + 1) * SEGMENT],
                                header + bytes([1 if last else 0])))
    return b"".join(out)


def v2_decode(password, blob):
    header = blob[:35]
    if len(header) != 35 or header[:8] != b"ZXCODER2":
        return None
    aead = AESGCM(v2_key(password, header))
    body, out, i = blob[35:], [], 0
    while True:
        piece, body = body[:SEGMENT + 16], body[SEGMENT + 16:]
        last = not body
        if len(piece) < 16:
            return None
        nonce = header[27:35] + struct.pack(">I", i)
        try:
            out.append(aead.decrypt(nonce, piece, header + bytes([1 if last else 0])))
        except Exception:
            return None
        if last:
            return b"".join(out)
        i += 1


def key_summary(key, form):
    numbers = key.public_numbers() if hasattr(key, "public_numbers") else key.public_key().public_numbers()
    return "RSA %d %d %s" % (key.key_size, numbers.e, form)


def main(argv):
    cmd = argv[1]
    if cmd in ("legacy-encode", "legacy-decode", "v2-encode", "v2-decode", "des-encode", "des-decode"):
        password = argv[2].encode()
        data = open(argv[3], "rb").read()
        if cmd == "legacy-encode":
            salt = bytes.fromhex(argv[5]) if len(argv) > 5 else os.urandom(8)
            result = legacy_encode(password, data, salt)
        elif cmd == "v2-encode":
            result = v2_encode(password, data, int(argv[5]) if len(argv) > 5 else 15)
        elif cmd == "des-encode":
            result = des_encode(password, data, bytes.fromhex(argv[5]))
        elif cmd == "des-decode":
            result = des_decode(password, data)
        elif cmd == "legacy-decode":
            result = legacy_decode(password, data)
        else:
            result = v2_decode(password, data)
        if result is None:
            return 1
        open(argv[4], "wb").write(result)
        return 0
    if cmd == "check-private":
        pem = open(argv[2], "rb").read()
        if b"-----BEGIN RSA PRIVATE KEY-----" not in pem:
            return 1
        print(key_summary(serialization.load_pem_private_key(pem, None), "PKCS1"))
        return 0
    if cmd == "check-public":
        pem = open(argv[2], "rb").read()
        if b"-----BEGIN PUBLIC KEY-----" not in pem:
            return 1
        print(key_summary(serialization.load_pem_public_key(pem), "SPKI"))
        return 0
    if cmd == "recover":
        pub = serialization.load_pem_public_key(open(argv[2], "rb").read()).public_numbers()
        size = (pub.n.bit_length() + 7) // 8
        sig = open(argv[3], "rb").read()
        block = pow(int.from_bytes(sig, "big"), pub.e, pub.n).to_bytes(size, "big")
        end = block.find(b"\0", 2)
        if block[:2] != b"\0\1" or end < 10 or block[2:end] != b"\xff" * (end - 2):
            return 1
        open(argv[4], "wb").write(block[end + 1:])
        return 0
    if cmd == "sign":
        priv = serialization.load_pem_private_key(open(argv[2], "rb").read(), None)
        n, d = priv.public_key().public_numbers().n, priv.private_numbers().d
        size = (n.bit_length() + 7) // 8
        data = open(argv[3], "rb").read()
        block = b"\0\1" + b"\xff" * (size - 3 - len(data)) + b"\0" + data
        open(argv[4], "wb").write(pow(int.from_bytes(block, "big"), d, n).to_bytes(size, "big"))
        return 0
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
