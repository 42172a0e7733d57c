#include "public/dcmtk/app/dcmNoDelay.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmnet/assoc.h"
#include "dcmtk/dcmnet/dcmlayer.h"
#include "dcmtk/dcmnet/scu.h"

namespace dcmSDK {
namespace {

// Plain connections, as the library's own layer makes them, with Nagle off.
class NoDelayLayer : public DcmTransportLayer {
 public:
  DcmTransportConnection* createConnection(DcmNativeSocketType socket,
                                           OFBool useSecureLayer) override {
    if (useSecureLayer) return nullptr;  // no secure layer here, as the library's own
    setNoDelay(socket);
    return DcmTransportLayer::createConnection(socket, OFFalse);
  }
};

// DcmSCU keeps its network private and offers no accessor. An explicit instantiation may
// name a private member, so this hands out a pointer to it.
template <class Tag, typename Tag::type Member>
struct MemberAccess {
  friend typename Tag::type memberOf(Tag) { return Member; }
};
struct ScuNetwork {
  using type = T_ASC_Network* DcmSCU::*;
  friend type memberOf(ScuNetwork);
};
template struct MemberAccess<ScuNetwork, &DcmSCU::m_net>;

}  // namespace

bool setNoDelay(int socket) {
  int one = 1;
  return setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) == 0;
}

DcmTransportLayer* newNoDelayLayer() { return new NoDelayLayer; }

bool useNoDelay(T_ASC_Network* net) {
  if (net == nullptr) return false;
  auto* layer = new NoDelayLayer;
  if (ASC_setTransportLayer(net, layer, 1).good()) return true;
  delete layer;
  return false;
}

bool useNoDelay(DcmSCU& scu) { return useNoDelay(scu.*memberOf(ScuNetwork())); }

}  // namespace dcmSDK
