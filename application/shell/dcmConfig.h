#pragma once
#include <string>

namespace ge {
class Node;
}
class screenLinks;

/// The DICOM settings windows, each a response window the caller adds:
///  1 "dcmConfig.gsb": the DICOM node queried and sent to ("dicomServerIP",
///    "dicomServerPort", "dicomServerTitle", encoded as the query and send screens keep
///    them; "ANY-SCP" by default, shown as the title field's place-holder), stored by
///    "btnSave" when the port is a number from 1 to 65535 (another port is refused with a
///    message when the field is left, or the window closed, too); "lblOwn" names the title
///    and port this program receives on; "btnNodeList" shows the node list of the links' DICOM
///    node directory in the window's place until it closes;
///  2 "dcmConfigProject.gsb": remote viewing; "chkProject" sets the director's capture and,
///    when on, posts 2066 (the web server starts); "editHttpPort" is the web server's port
///    (httpPort), saved when the field is left (a tap beside it or Return) or the window
///    closed (a running server starts again on it); the panel shows the address to open
///    (remoteViewAddress), the user and the password of the web server's login
///    (httpServerNode), and "btnCopyAddress" puts the address on the clipboard;
///  3 "dcmConfigReceive.gsb": the receiving server's title and port ("editAETitle",
///    "editPort": empty for the device name and config.ini's port; a port refused as in 1),
///    its limits (the address to listen on,
///    "editBindAddress", which the device transfer and the discovery of the user's devices
///    keep too, and "chkKnownOnly": only the nodes of the node list may send), and the
///    pairing code of the user's devices ("editPairCode", the device key that signs
///    discovery and keys the device transfer; a field with a caret whose end stays in
///    view, the code shown whole in groups above it as "txtPairCode", and "lblPairNote"
///    saying that both computers must be signed in to one cloud account, or that this one
///    is not); "btnSave" stores the limits and the code (a new one when the field is
///    empty) and restarts the server, and, stopped at once, the device transfer and the
///    discovery of the user's devices 100 frames later; its
///    message asks for the sign-in when this computer is signed out.
/// "btnClose" closes each. Main thread only.
class dcmConfig {
 public:
  /// Null for another kind or when the layout cannot be loaded. The links serve the peer
  /// window's node list.
  static ge::Node* createWindow(int kind, const screenLinks& links);
  /// Stores the DICOM peer; false (nothing stored) when the port is not valid.
  static bool savePeer(const std::string& address, const std::string& port,
                       const std::string& title);
  /// The hexadecimal digits of the text in lower case, in groups of four, eight groups a
  /// line: a pairing code as it is shown.
  static std::string groupedCode(const std::string& text);
  /// Characters the pairing-code field takes: the code in groups with separators.
  static constexpr int kPairCodeFieldLength = 96;
  /// Stores the pairing code, or a new random one when the text is empty; false (nothing
  /// stored) when the text is not 64 hexadecimal digits. *stored gets the code in use.
  static bool savePairingCode(const std::string& text, std::string* stored);
  /// Saves the receiver's limits: the IPv4 address to listen on ("" for every interface)
  /// and whether only the nodes of the node list may send. False (nothing saved) when the
  /// address is not an IPv4 address.
  static bool saveReceiverLimits(const std::string& address, bool knownNodesOnly);
  /// Whether the text is an AE title the receiver can answer to once its blanks around it
  /// are removed (done in place): at most 16 characters of the DICOM default repertoire
  /// without "\\" and control characters; empty stands for the default.
  static bool validReceiverTitle(std::string& title);
  /// Saves the receiver's own AE title and port ("" for each: the device name and
  /// config.ini's port), taken at the server's next start; false (nothing saved) when
  /// either is not valid.
  static bool saveReceiverName(std::string title, const std::string& port);
  /// The remote-viewing web server's port: the one saved here, else "http_port" of
  /// config.ini (empty: nothing is served).
  static std::string httpPort();
  /// Saves the web server's port; false (nothing saved) unless a number from 1 to 65535.
  static bool saveHttpPort(const std::string& port);
  /// The port as a number from 1 to 65535, or 0.
  static int parsePort(const std::string& text);

  static constexpr int kRemoteViewOn = 2066;
  static constexpr const char* kHttpPortKey = "remote_http_port";
  /// The called title of a node saved without one.
  static constexpr const char* kDefaultPeerTitle = "ANY-SCP";
  /// The address a browser opens: "http://127.0.0.1:PORT/", or with LAN access on the first
  /// of the addresses ("a,b", this computer's own) when there is one; empty for a port that
  /// is not a number from 1 to 65535.
  static std::string remoteViewAddress(const std::string& port, bool lan,
                                       const std::string& addresses);
};
