#pragma once
#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace KyUI {

/// LAN discovery of the user's other devices over UDP (port 12389 unless set).
///
/// A run (start) announces this device twice to every other address of its subnets, a
/// few rounds apart, and listens meanwhile; then it ends. An announcement is a JSON
/// object ("ip", "port", "name", "device", "appid", "uid", "kind", "ts", "mac") in the
/// program's text encoding. It is trusted only when it proves the account: "mac" is the
/// HMAC-SHA256 of the other members under the device key (setting
/// `transfer_device_key`, the pairing code entered on each device). Its "ip" must be
/// the datagram's source, on one of this computer's subnets and not one of its own
/// addresses, and "ts" within ten minutes of this clock. Without a key, while logged out
/// (setting "app_logined" not "1") or for another user id ("app_login_id"), nothing is
/// sent and nothing accepted.
///
/// A trusted announcement stores the sender's address in "remoteSameUserDevice" and posts
/// notification 2017 whose text is the JSON of "ip", "port", "name", "device" and "appid";
/// a "hello" is answered once to its sender with an "answer". One of this user id from its
/// own sender whose signature does not verify comes from a device of the account that
/// holds another pairing code: it is not trusted, and kOtherCodeMessage (text: the
/// sender's address) tells the user.
///
/// Threads: start and stop from any thread; the run has a thread of its own, which posts
/// through the notification centre and writes the setting.
class sniffer {
 public:
  static constexpr unsigned short kPort = 12389;
  static constexpr int kDeviceFoundMessage = 2017;
  static constexpr int kOtherCodeMessage = 2075;
  static constexpr const char* kDeviceKeySetting = "transfer_device_key";
  static constexpr const char* kRemoteDeviceSetting = "remoteSameUserDevice";
  /// The address the program's receivers listen on (the DICOM receiving window's; empty or
  /// not an IPv4 address: every interface). A run binds there and announces only on that
  /// address's subnet.
  static constexpr const char* kBindAddressSetting = "dicom_bind_address";

  struct Announcement {
    std::string ip, port, name, device, appid, uid, kind;
    long long time = 0;  // seconds since 1970
  };

  static sniffer* getInstance();
  /// Stops a run and deletes the instance.
  static void destroyInstance();

  /// Starts a run on its own thread; nothing while one runs or on an IPv6 network.
  void start();
  /// Ends a run and waits for its thread.
  void stop();
  bool isRunning() const { return running_; }
  /// The UDP port of the next run (0 gives the default); runs listen and send on it.
  void setPort(unsigned short port);
  unsigned short port() const { return port_; }

  /// Checks one datagram from the source address and takes it when it is trusted.
  /// @return true when the datagram was trusted.
  bool onReceive(const std::string& datagram, const std::string& sourceAddress);

  /// The encoded datagram of the announcement, signed with the key.
  static std::string encodeAnnouncement(const Announcement& announcement, const std::string& key);
  /// Reads an encoded datagram; false when it is not an announcement. `mac` gets the
  /// received signature (lower-case hex).
  static bool decodeAnnouncement(const std::string& datagram, Announcement* announcement,
                                 std::string* mac);

  /// Rounds of a run and the time between them (3 and 2000 ms at first). For tests.
  void TEST_setSchedule(int rounds, int intervalMs);

 private:
  sniffer() = default;
  ~sniffer();
  sniffer(const sniffer&) = delete;
  sniffer& operator=(const sniffer&) = delete;

  void run();

  std::mutex threadMutex_;  // guards thread_
  std::thread thread_;
  std::atomic<bool> running_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<int> rounds_{3};
  std::atomic<int> intervalMs_{2000};
  std::atomic<unsigned short> port_{kPort};
};

}  // namespace KyUI
