// A throw-away certificate authority and a server certificate for 127.0.0.1 and localhost,
// made in memory at start, so the simulated platform can speak TLS to a client that verifies
// certificates (the client is told to trust the authority).
#pragma once

#include <expected>
#include <string>

namespace velmo::sim::dxtrade {

struct TlsIdentity {
  /// PEM texts.
  std::string ca_certificate;
  std::string server_certificate;
  std::string server_key;
};

/// EC P-256 keys, SHA-256 signatures, valid from an hour ago for two days. The error names the
/// step that failed.
std::expected<TlsIdentity, std::string> make_tls_identity();

}  // namespace velmo::sim::dxtrade
