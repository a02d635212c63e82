/*
 * Computes what a client sends to prove a MySQL password. Two of the answers come from one shared
 * hash-and-XOR routine and differ in the digest and in the order of its inputs. The third hides
 * the password under the scramble and encrypts it with the RSA key the server supplied, after
 * checking the key's type and size. The hash answers report failure as an empty string, the RSA
 * path as an Error. No state is kept between calls.
 */
#include "platform/mysql/auth.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <climits>
#include <memory>
#include <string>
#include <utility>

namespace quorvane::platform::mysql {
namespace {

// The bound is inclusive: a 2048-bit key is accepted, a 2047-bit one refused.
constexpr int kMinRsaBits = 2048;

// Hashes a followed by b as one run of bytes. A failed step gives an empty string, which no
// successful digest here can be.
std::string Digest(const EVP_MD* md, std::string_view a, std::string_view b = {}) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), a.data(), a.size()) != 1 ||
      EVP_DigestUpdate(ctx.get(), b.data(), b.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), out, &n) != 1) {
    return {};
  }
  std::string digest(reinterpret_cast<char*>(out), n);
  OPENSSL_cleanse(out, sizeof out);
  return digest;
}

// a XOR b over the length of a, b repeated as needed. REQUIRES: b not empty.
void XorInto(std::string& a, std::string_view b) {
  for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<char>(a[i] ^ b[i % b.size()]);
}

// The two-step answer both hashing methods share: H(password) XOR
// H(scramble-and-twice-hashed, in the order the method wants).
std::string HashedAnswer(const EVP_MD* md, std::string_view password, std::string_view scramble,
                         bool scramble_first) {
  // An empty password is answered with no bytes at all, not with the hash of an empty string.
  if (password.empty()) return {};
  std::string stage1 = Digest(md, password);
  std::string stage2 = Digest(md, stage1);
  std::string mix = scramble_first ? Digest(md, scramble, stage2) : Digest(md, stage2, scramble);
  // Equal sizes, 20 bytes for SHA-1 and 32 for SHA-256, mean the XOR covers stage1 without
  // repeating mix, and a mix that failed never reaches XorInto as an empty b.
  if (stage1.empty() || mix.size() != stage1.size()) return {};
  XorInto(stage1, mix);
  return stage1;
}

}  // namespace

std::string NativeAnswer(std::string_view password, std::string_view scramble) {
  return HashedAnswer(EVP_sha1(), password, scramble, /*scramble_first=*/true);
}

std::string CachingSha2Answer(std::string_view password, std::string_view scramble) {
  return HashedAnswer(EVP_sha256(), password, scramble, /*scramble_first=*/false);
}

Result<std::string> RsaPassword(std::string_view pem_key, std::string_view password,
                                std::string_view scramble) {
  // XorInto takes an index modulo the scramble's size, so an empty one would divide by zero; the
  // size limit is there because BIO_new_mem_buf takes its length as an int.
  if (scramble.empty() || pem_key.size() > INT_MAX)
    return Error("cannot use the server's public key");
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pem_key.data(), static_cast<int>(pem_key.size())), BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr, EVP_PKEY_free);
  if (!key || !EVP_PKEY_is_a(key.get(), "RSA")) {
    return Error("the server's public key is not an RSA key in PEM form");
  }
  // A short key is one whoever listens could have chosen to break.
  if (int bits = EVP_PKEY_get_bits(key.get()); bits < kMinRsaBits) {
    return Error("the server's RSA key has " + std::to_string(bits) + " bits, fewer than " +
                 std::to_string(kMinRsaBits));
  }
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
      EVP_PKEY_CTX_new(key.get(), nullptr), EVP_PKEY_CTX_free);
  std::string plain(password);
  // The closing zero byte is masked and encrypted too: an 8-character password becomes 9 bytes,
  // XORed with the scramble's first 9 if it has that many.
  plain.push_back('\0');
  XorInto(plain, scramble);
  std::string cipher;
  size_t n = 0;
  bool ok =
      ctx && EVP_PKEY_encrypt_init(ctx.get()) > 0 &&
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) > 0 &&
      EVP_PKEY_encrypt(ctx.get(), nullptr, &n, reinterpret_cast<const unsigned char*>(plain.data()),
                       plain.size()) > 0;
  // The call above had no output buffer and only set n to the largest size needed; this second
  // call writes the bytes and sets n to the length used.
  if (ok) {
    cipher.resize(n);
    ok = EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char*>(cipher.data()), &n,
                          reinterpret_cast<const unsigned char*>(plain.data()), plain.size()) > 0;
  }
  // Wiped before the result is looked at, so the masked password is cleared on failure as well.
  OPENSSL_cleanse(plain.data(), plain.size());
  if (!ok) return Error("cannot encrypt the password with the server's public key");
  cipher.resize(n);
  return {std::move(cipher), {}};
}

}  // namespace quorvane::platform::mysql
