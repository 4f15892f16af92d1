/*
 * Makes a self-signed authority, then a server certificate signed by it, and returns them as PEM
 * text with the server's key. Inside, each OpenSSL call goes through check(), which throws a
 * Failure with the step's name; make_tls_identity() turns that into its error result. The smart
 * pointers release the OpenSSL objects on either way out.
 */
#include "tls_identity.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace velmo::sim::dxtrade {
namespace {

// Takes the free function as a template argument, so the pointers store nothing extra. What the
// function returns is ignored, as with BIO_free.
template <auto Free>
struct Deleter {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Deleter<X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO_free>>;

struct Failure {
  std::string step;
};

std::string openssl_error() {
  // Takes the oldest error from this thread's OpenSSL queue, 0 if the queue is empty.
  const unsigned long code = ERR_get_error();
  if (code == 0) return "unknown error";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

void check(bool ok, const char* step) {
  if (!ok) throw Failure{std::string(step) + ": " + openssl_error()};
}

Key new_key() {
  Key key(EVP_EC_gen("P-256"));
  check(key != nullptr, "generate key");
  return key;
}

void add_extension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  // No configuration database is needed; the context only tells the extension code which
  // certificates to take the key identifiers from.
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  check(extension != nullptr, "make certificate extension");
  const int added = X509_add_ext(certificate, extension, -1);
  // X509_add_ext() stores a copy. Ours is freed before the check, since a throw would leak it.
  X509_EXTENSION_free(extension);
  check(added == 1, "add certificate extension");
}

/// A certificate for `key` named `common_name`, signed by `issuer_key` (self-signed when
/// `issuer` is null).
Certificate make_certificate(EVP_PKEY* key, const char* common_name, X509* issuer,
                             EVP_PKEY* issuer_key, bool authority) {
  Certificate certificate(X509_new());
  check(certificate != nullptr, "new certificate");
  X509* c = certificate.get();
  // The field counts from zero: 2 means X.509 version 3, the one that allows extensions.
  check(X509_set_version(c, 2) == 1, "set version");
  std::unique_ptr<BIGNUM, Deleter<BN_free>> serial(BN_new());
  check(serial != nullptr && BN_rand(serial.get(), 64, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
            BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(c)) != nullptr,
        "set serial number");
  // The start lies 3600 s back, so a client whose clock runs a little behind still accepts the
  // certificate. The end is counted from now, 172800 s ahead.
  check(X509_gmtime_adj(X509_getm_notBefore(c), -3600) != nullptr &&
            X509_gmtime_adj(X509_getm_notAfter(c), 2 * 24 * 3600) != nullptr,
        "set validity");
  X509_NAME* name = X509_get_subject_name(c);
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                                   0) == 1,
        "set subject");
  check(X509_set_issuer_name(c, issuer != nullptr ? X509_get_subject_name(issuer) : name) == 1,
        "set issuer");
  check(X509_set_pubkey(c, key) == 1, "set public key");
  X509* signer = issuer != nullptr ? issuer : c;
  // Needs the public key set above, which it hashes. It must also precede the authority
  // identifier: a self-signed certificate is its own signer, and that extension reads the signer's
  // subject identifier.
  add_extension(c, signer, NID_subject_key_identifier, "hash");
  add_extension(c, signer, NID_authority_key_identifier, "keyid:always");
  if (authority) {
    add_extension(c, signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(c, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_extension(c, signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(c, signer, NID_key_usage, "critical,digitalSignature");
    add_extension(c, signer, NID_ext_key_usage, "serverAuth");
    // Clients match the host they connect to against these names, so both forms of the local
    // address work.
    add_extension(c, signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  }
  // Comes last because the signature covers everything set above. X509_sign() returns the
  // signature's size, hence the test for above 0.
  check(X509_sign(c, issuer_key, EVP_sha256()) > 0, "sign certificate");
  return certificate;
}

template <typename Write>
std::string pem(Write&& write) {
  Bio bio(BIO_new(BIO_s_mem()));
  check(bio != nullptr && write(bio.get()) == 1, "write PEM");
  char* data = nullptr;
  // The data belongs to the BIO and has no terminating zero, so it is copied by its length before
  // the BIO is freed.
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

std::expected<TlsIdentity, std::string> make_tls_identity() {
  try {
    // The authority's private key isn't returned; it is gone after this call, so nothing more can
    // be signed with it.
    const Key ca_key = new_key();
    const Certificate ca =
        make_certificate(ca_key.get(), "velmo-sim throw-away CA", nullptr, ca_key.get(), true);
    const Key server_key = new_key();
    const Certificate server =
        make_certificate(server_key.get(), "127.0.0.1", ca.get(), ca_key.get(), false);
    TlsIdentity identity;
    identity.ca_certificate = pem([&](BIO* b) { return PEM_write_bio_X509(b, ca.get()); });
    identity.server_certificate = pem([&](BIO* b) { return PEM_write_bio_X509(b, server.get()); });
    identity.server_key = pem([&](BIO* b) {
      // Without a cipher the key is written unencrypted, so the server can load it without a
      // password.
      return PEM_write_bio_PrivateKey(b, server_key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    return identity;
  } catch (const Failure& failure) {
    return std::unexpected(failure.step);
  }
}

}  // namespace velmo::sim::dxtrade
