#pragma once
// Nagle's algorithm off on the layer's own DICOM connections, set by socket option. The
// process environment (TCP_NODELAY, which the library would read) stays as the user left
// it, so programs this process starts behave as they would without it.
struct T_ASC_Network;
class DcmSCU;
class DcmTransportLayer;

namespace dcmSDK {

/// Every connection that `net` makes or takes from here on sets TCP_NODELAY. The network
/// owns the transport layer installed for it. False when the library refused the layer.
bool useNoDelay(T_ASC_Network* net);
/// The same for an SCU whose network is set up (call after DcmSCU::initNetwork).
bool useNoDelay(DcmSCU& scu);
/// A new transport layer whose connections set TCP_NODELAY, for a class that takes one
/// (it does not own it: the caller deletes it after the network is gone).
DcmTransportLayer* newNoDelayLayer();
/// Sets TCP_NODELAY on one connected socket; false when the system refused it.
bool setNoDelay(int socket);

}  // namespace dcmSDK
