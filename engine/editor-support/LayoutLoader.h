#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include <rapidjson/fwd.h>

#include "engine/base/Data.h"
#include "engine/base/ObjectFactory.h"
#include "engine/base/Vector.h"

namespace studio {
namespace fb {
struct NodeTree;
}
namespace timeline {
class ActionTimeline;
}
}  // namespace studio

namespace ge {

class Component;
class Data;
class Node;
class Ref;
namespace ui {
class Widget;
}

/// Called with each node a load attaches (or drops), after its subtree is complete.
using geNodeLoadCallback = std::function<void(Ref*)>;

/// Builds node trees from binary layout files (".gsb"). Each node's class name selects,
/// through the object factory, the reader registered as the class name followed by
/// "Reader"; nested layouts ("ProjectNode") are loaded from their own files.
///
/// Every buffer is checked with the flatbuffers verifier before a table of it is read, and
/// each node's options table again, by the node's reader, before the reader gets it: a
/// damaged file gives null or loses the damaged nodes, and never reads outside its bytes.
/// Nested layouts more than 16 deep (a file that nests itself) stand as empty nodes. A
/// nested layout's root runs a copy of its file's timeline action (from the timeline
/// cache, at the node's inner action speed), paused on frame 0.
///
/// Threads: main thread only; one process-wide instance. Returned nodes are autoreleased.
class LayoutLoader {
 public:
  /// The loader, made on first use (registers the readers with the object factory).
  static LayoutLoader* getInstance();
  /// Also destroys the timeline cache.
  static void destroyInstance();
  /// A copy of a layout file's timeline action: "gsb" binary, "json"/"ExportJson" JSON;
  /// null for other extensions or unreadable files.
  static studio::timeline::ActionTimeline* createTimeline(const std::string& filename,
                                                          bool contentEncoded = false);
  /// A copy of the timeline of a layout held in memory, kept by the timeline cache under
  /// the file name: "gsb" a binary layout, "json"/"ExportJson" JSON text; null for other
  /// extensions or bytes without a layout.
  static studio::timeline::ActionTimeline* createTimeline(const Data& data,
                                                          const std::string& filename);

  LayoutLoader(const LayoutLoader&) = delete;
  LayoutLoader& operator=(const LayoutLoader&) = delete;

  /// The application's entry. With nameEncoded the file opened is the text encoding of
  /// the whole name (Base64.h); the format follows the extension of the name as given:
  /// "gsb" is a binary layout, "json" and "ExportJson" a JSON layout; any other extension
  /// gives null without touching a file. With contentEncoded the file's bytes are
  /// text-decoded first.
  Node* createNode(const std::string& filename, bool contentEncoded, bool nameEncoded);
  /// Only "gsb" names are loaded; the name is not encoded.
  Node* createNode(const std::string& filename, bool contentEncoded,
                   const geNodeLoadCallback& callback);
  /// A layout held in memory (the bytes are not kept).
  Node* createNode(const Data& data, const geNodeLoadCallback& callback = nullptr);
  Node* createNodeWithFlatBuffersFile(const std::string& filename, bool contentEncoded,
                                      const geNodeLoadCallback& callback = nullptr);
  /// An XML layout source, converted in memory. The custom class names are ignored, and
  /// the first node built becomes the callback root; nested layouts are XML sources too.
  Node* createNodeWithFlatBuffersForSimulator(const std::string& xmlFilename);

  /// Reads, verifies and builds a file without the callback-handler pop.
  Node* nodeWithFlatBuffersFile(const std::string& filename, bool contentEncoded,
                                const geNodeLoadCallback& callback = nullptr);
  /// Builds one node with its subtree from a table of the buffer being loaded; null when
  /// the node's class has no reader or its options fail the check.
  Node* nodeWithFlatBuffers(const studio::fb::NodeTree* tree,
                            const geNodeLoadCallback& callback);

  /// Attaches the handler's callback of that name and type ("Click", "Touch", "Event").
  bool bindCallback(const std::string& callbackName, const std::string& callbackType,
                    ui::Widget* sender, Node* handler);
  void registReaderObject(const std::string& className, ObjectFactory::Instance ins);

  // ---- JSON layouts ----------------------------------------------------------------
  using JsonNodeLoader = std::function<Node*(const rapidjson::Value& options)>;
  using JsonComponentLoader = std::function<Component*(const rapidjson::Value& component)>;

  /// Sets the json path (and the older UI reader's file path) to the name's directory
  /// when recording is on (empty otherwise), then loads the file.
  Node* createNodeFromJson(const std::string& filename, bool contentEncoded);
  /// Also caches the file's timeline under its name (not attached to the root).
  Node* loadNodeWithFile(const std::string& filename, bool contentEncoded);
  /// Null when the text does not parse or the tree gives no root.
  Node* loadNodeWithContent(const std::string& content);
  Node* loadNode(const rapidjson::Value& json);
  Component* loadComponent(const rapidjson::Value& json);
  /// The common node properties of an options object. A missing "visible" hides the node.
  void initNode(Node* node, const rapidjson::Value& options);
  Node* loadSimpleNode(const rapidjson::Value& options);
  Node* loadSubGraph(const rapidjson::Value& options);
  Node* loadSprite(const rapidjson::Value& options);
  Node* loadParticle(const rapidjson::Value& options);
  Node* loadTMXTiledMap(const rapidjson::Value& options);
  Node* loadWidget(const rapidjson::Value& options);
  /// Needs the sound component type ("ComAudio") registered with the object factory.
  Component* loadComAudio(const rapidjson::Value& options);

  static bool isWidget(const std::string& type);
  bool isCustomWidget(const std::string& type);
  static std::string getWidgetReaderClassName(ui::Widget* widget);

  void setRecordJsonPath(bool record) { recordJsonPath_ = record; }
  bool isRecordJsonPath() const { return recordJsonPath_; }
  void setJsonPath(const std::string& path) { jsonPath_ = path; }
  const std::string& getJsonPath() const { return jsonPath_; }
  const std::string& getLayoutVersion() const { return layoutVersion_; }

  /// The text after the last "." (the whole name without one).
  static std::string getExtensionName(const std::string& filename);
  /// Maps the legacy widget class names ("Panel", "TextArea", ...) to the current ones.
  static std::string getGUIClassName(const std::string& name);

 private:
  LayoutLoader();
  ~LayoutLoader() = default;

  Node* buildBuffer(const uint8_t* bytes, size_t size, const geNodeLoadCallback& callback);
  /// The file's bytes: kept from an earlier read while its size and modification time stay
  /// (a screen made again reads its layout again), else read now. Files changed in the last
  /// seconds are not kept.
  Data layoutFileBytes(const std::string& path);
  Node* buildProjectNode(const void* options, const geNodeLoadCallback& callback);
  void popHandler(Node* root);
  void attachChildren(Node* node, const studio::fb::NodeTree* tree,
                      const geNodeLoadCallback& callback);

  Node* callbackRoot_ = nullptr;  // not owned
  Vector<Node*> callbackHandlers_;
  // The buffer being built, for the per-node options check.
  const uint8_t* buffer_ = nullptr;
  size_t bufferSize_ = 0;
  bool simulator_ = false;
  int nesting_ = 0;  // nested layouts being loaded
  // Nested layouts loaded under the outermost file: a file nesting itself twice would
  // otherwise load 2^depth copies.
  int nestedLoads_ = 0;
  static constexpr int kMaxNestedLoads = 64;
  // The layout files read last, the latest first.
  struct KeptFile {
    std::string path;
    long long size = 0;
    long long modified = 0;  // nanoseconds
    Data bytes;
  };
  std::vector<KeptFile> keptFiles_;
  static constexpr size_t kMaxKeptFiles = 16;
  static constexpr long long kMaxKeptBytes = 1 << 20;  // a file larger is read each time

  void initJsonLoaders();
  std::unordered_map<std::string, JsonNodeLoader> nodeLoaders_;
  std::unordered_map<std::string, JsonComponentLoader> componentLoaders_;
  bool recordJsonPath_ = true;
  std::string jsonPath_;
  std::string layoutVersion_;
};

}  // namespace ge
