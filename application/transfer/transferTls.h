#pragma once
#include <string>

struct ssl_ctx_st;
struct transferConnection;

/// The account's device key and the TLS 1.3 sessions keyed by it.
///
/// The key is 256 random bits made by the user's first device and entered on the others
/// as the pairing code: 64 hexadecimal digits, kept in the settings file as
/// "transfer_device_key". Every transfer connection is TLS 1.3 with an external
/// pre-shared key derived from it (no certificates), so both ends prove the key and the
/// fields travel encrypted. Any thread.
namespace transferTls {

/// The code in its stored form (lower case, spaces and dashes dropped); "" when the text is
/// not 64 hexadecimal digits.
std::string normalizeCode(const std::string& text);
/// A new random code; "" when the random source fails.
std::string makeCode();
/// This device's code from the settings; "" when none is set or it is not a code.
std::string deviceCode();
/// Stores a code; false (nothing stored) when it is not one.
bool setDeviceCode(const std::string& text);

/// A client or server context for the code; null when the code is not valid. The caller
/// frees it with freeContext.
ssl_ctx_st* newContext(bool server, const std::string& code);
void freeContext(ssl_ctx_st* context);

/// stepHandshake's result when the handshake failed because the peer holds another key
/// (its code differs from this device's).
constexpr int kOtherKey = -2;

/// Runs the handshake over the connection's (non-blocking) socket within the wait and keeps
/// the session in the connection; false (no session kept) when it fails or the peer holds
/// another key (*otherKey, when given, then says which).
bool handshake(transferConnection& connection, ssl_ctx_st* context, bool server, int seconds,
               bool* otherKey = nullptr);

/// The same in steps, for a caller that waits on many sockets: beginHandshake makes the
/// session (the socket becomes non-blocking; false when none can be made), stepHandshake
/// goes on as far as the socket allows: 1 done (the session stays in the connection), 0
/// not yet (*events: what to wait for, POLLIN or POLLOUT), -1 failed or kOtherKey (the
/// session is freed).
bool beginHandshake(transferConnection& connection, ssl_ctx_st* context, bool server);
int stepHandshake(transferConnection& connection, short* events);

}  // namespace transferTls
