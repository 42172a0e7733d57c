/*
 * Builds node trees from binary layouts, and hands JSON layouts and timelines on to their own
 * loaders. A binary load gets its bytes from a file or the caller, verifies the tree's structure
 * in buildBuffer, loads the sprite sheets, then creates nodes recursively through the readers
 * registered by class name. Nested project files re-enter the same path, so the current buffer,
 * nesting depth, simulator flag and callback root are members shared by the recursion. Each reader
 * checks its own options table against the current buffer just before the node is built.
 */
#include "engine/editor-support/LayoutLoader.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <new>

#include <flatbuffers/flatbuffers.h>

#include "engine/2d/Component.h"
#include "engine/2d/Node.h"
#include "engine/2d/SpriteFrameCache.h"
#include "engine/base/Base64.h"
#include "engine/base/Data.h"
#include "engine/editor-support/ActionTimeline.h"
#include "engine/editor-support/ActionTimelineCache.h"
#include "engine/editor-support/ComExtensionData.h"
#include "engine/editor-support/FlatBuffersSerialize.h"
#include "engine/editor-support/ProjectNodeReader.h"
#include "engine/editor-support/ReaderInternal.h"
#include "engine/editor-support/ReaderRegistry.h"
#include "engine/editor-support/WidgetCallBackHandlerProtocol.h"
#include "engine/platform/FileUtils.h"
#include "engine/ui/ListView.h"
#include "engine/ui/PageView.h"
#include "engine/ui/Widget.h"

namespace ge {

namespace fb = studio::fb;
using studio::internal::text;

namespace {

LayoutLoader* s_loader = nullptr;
// Nested layouts deeper than this (a file that nests itself), or beyond the whole load's
// budget, load as empty nodes.
constexpr int kMaxNesting = 16;

const flatbuffers::Table* asTable(const void* t) {
  return reinterpret_cast<const flatbuffers::Table*>(t);
}

// The node tree's own structure: names, children, options and the options' data table
// header. The data table's fields are checked by the node's reader when the node is built.
bool verifyNodeTree(flatbuffers::Verifier& v, const fb::NodeTree* node) {
  // Follows the FlatBuffers pattern: a field's offset is verified before its accessor follows it,
  // and an absent field passes. Each EndTable closes a VerifyTableStart and lowers the verifier's
  // depth count, whose limit also bounds this recursion.
  const flatbuffers::Table* t = asTable(node);
  if (!t->VerifyTableStart(v)) return false;
  if (!t->VerifyOffset(v, fb::NodeTree::VT_CLASSNAME) || !v.VerifyString(node->classname()))
    return false;
  if (!t->VerifyOffset(v, fb::NodeTree::VT_CUSTOMCLASSNAME) ||
      !v.VerifyString(node->customClassName()))
    return false;
  if (!t->VerifyOffset(v, fb::NodeTree::VT_CHILDREN) || !v.VerifyVector(node->children()))
    return false;
  // VerifyVector covers just the vector of offsets; the child tables it points to are checked here
  // one by one.
  if (const auto* children = node->children()) {
    for (const fb::NodeTree* child : *children) {
      if (!verifyNodeTree(v, child)) return false;
    }
  }
  if (!t->VerifyOffset(v, fb::NodeTree::VT_OPTIONS)) return false;
  if (const fb::Options* options = node->options()) {
    const flatbuffers::Table* o = asTable(options);
    if (!o->VerifyTableStart(v) || !o->VerifyOffset(v, fb::Options::VT_DATA)) return false;
    if (const auto* data = options->data()) {
      // Opened and closed at once: just the header is checked, because the type of the data
      // depends on the class name.
      if (!asTable(data)->VerifyTableStart(v) || !v.EndTable()) return false;
    }
    if (!v.EndTable()) return false;
  }
  return v.EndTable();
}

const fb::LayoutBinary* verifyLayout(const uint8_t* bytes, size_t size) {
  flatbuffers::Verifier v(bytes, size);
  // VerifyOffset returns 0 when the root offset does not fit in the buffer, which also covers
  // buffers too short to hold one.
  const flatbuffers::uoffset_t rootOffset = v.VerifyOffset(0);
  if (!rootOffset) return nullptr;
  const auto* root = reinterpret_cast<const fb::LayoutBinary*>(bytes + rootOffset);
  const flatbuffers::Table* t = asTable(root);
  using L = fb::LayoutBinary;
  // The order matters: && stops at the first failure, so no accessor runs before its offset has
  // been checked. A missing node tree passes here and is refused by buildBuffer.
  const bool ok =
      t->VerifyTableStart(v) && t->VerifyOffset(v, L::VT_VERSION) &&
      v.VerifyString(root->version()) && t->VerifyOffset(v, L::VT_TEXTURES) &&
      v.VerifyVector(root->textures()) && v.VerifyVectorOfStrings(root->textures()) &&
      t->VerifyOffset(v, L::VT_TEXTURESPNG) && v.VerifyVector(root->texturesPng()) &&
      v.VerifyVectorOfStrings(root->texturesPng()) && t->VerifyOffset(v, L::VT_NODETREE) &&
      (!root->nodeTree() || verifyNodeTree(v, root->nodeTree())) &&
      t->VerifyOffset(v, L::VT_ACTION) && v.VerifyTable(root->action()) &&
      t->VerifyOffset(v, L::VT_ANIMATIONLIST) && v.VerifyVector(root->animationList()) &&
      v.VerifyVectorOfTables(root->animationList()) && v.EndTable();
  return ok ? root : nullptr;
}

}  // namespace

LayoutLoader* LayoutLoader::getInstance() {
  if (!s_loader) s_loader = new (std::nothrow) LayoutLoader();
  return s_loader;
}

// The timeline cache goes with the loader. The next getInstance builds a new loader, which
// registers the readers again.
void LayoutLoader::destroyInstance() {
  delete s_loader;
  s_loader = nullptr;
  studio::timeline::ActionTimelineCache::destroyInstance();
}

studio::timeline::ActionTimeline* LayoutLoader::createTimeline(const std::string& filename,
                                                                bool contentEncoded) {
  return studio::timeline::ActionTimelineCache::createAction(filename, contentEncoded);
}

// The extension of the name picks the format, as the bytes carry no mark that is looked at here.
// Empty data or another extension gives null.
studio::timeline::ActionTimeline* LayoutLoader::createTimeline(const Data& data,
                                                                const std::string& filename) {
  auto* cache = studio::timeline::ActionTimelineCache::getInstance();
  const std::string extension = getExtensionName(filename);
  if (!cache || data.isNull() || data.getSize() <= 0) return nullptr;
  if (extension == "gsb") return cache->createActionWithDataBuffer(data, filename);
  if (extension != "json" && extension != "ExportJson") return nullptr;
  const std::string text(reinterpret_cast<const char*>(data.getBytes()),
                         static_cast<size_t>(data.getSize()));
  studio::timeline::ActionTimeline* kept = cache->loadAnimationActionWithContent(filename, text);
  // The cache keeps the parsed timeline, so the caller gets a clone that it can run without
  // changing the kept one.
  return kept ? kept->clone() : nullptr;
}

// Runs on the first getInstance, so the readers are registered before the first layout looks one
// up by name.
LayoutLoader::LayoutLoader() {
  studio::registerReaders();
  initJsonLoaders();
}

std::string LayoutLoader::getExtensionName(const std::string& filename) {
  const size_t dot = filename.rfind('.');
  // Without a dot the whole name comes back, so a file called just "gsb" counts as a binary
  // layout; "ui/menu.json" gives "json".
  return dot == std::string::npos ? filename : filename.substr(dot + 1);
}

// Maps alternative class names to the one its reader is registered under: "Panel" becomes
// "Layout", and the loader then asks the factory for "LayoutReader". Other names pass unchanged.
std::string LayoutLoader::getGUIClassName(const std::string& name) {
  if (name == "Panel") return "Layout";
  if (name == "TextArea" || name == "Label") return "Text";
  if (name == "TextButton") return "Button";
  if (name == "LabelAtlas") return "TextAtlas";
  if (name == "LabelBMFont") return "TextBMFont";
  return name;
}

// The name must already end in "Reader", since nodeWithFlatBuffers appends that to the class name
// when it looks a reader up.
void LayoutLoader::registReaderObject(const std::string& className,
                                      ObjectFactory::Instance ins) {
  ObjectFactory::TInfo(className, ins);
}

Node* LayoutLoader::createNode(const std::string& filename, bool contentEncoded,
                               bool nameEncoded) {
  const std::string name = nameEncoded ? textEncodeToString(filename) : filename;
  // Taken from the plain filename, because the encoded one has no extension left to tell the
  // format by.
  const std::string extension = getExtensionName(filename);
  if (extension == "json" || extension == "ExportJson")
    return getInstance()->createNodeFromJson(name, contentEncoded);
  if (extension != "gsb") return nullptr;
  return getInstance()->createNodeWithFlatBuffersFile(name, contentEncoded, nullptr);
}

Node* LayoutLoader::createNode(const std::string& filename, bool contentEncoded,
                               const geNodeLoadCallback& callback) {
  // This overload takes binary layouts alone, as the per-node callback is reported by the binary
  // path.
  if (getExtensionName(filename) != "gsb") return nullptr;
  return createNodeWithFlatBuffersFile(filename, contentEncoded, callback);
}

Node* LayoutLoader::createNodeWithFlatBuffersFile(const std::string& filename,
                                                  bool contentEncoded,
                                                  const geNodeLoadCallback& callback) {
  Node* root = nodeWithFlatBuffersFile(filename, contentEncoded, callback);
  // The handler is popped after the whole tree is built, as the widgets below the root bind to it
  // during the build.
  popHandler(root);
  return root;
}

Node* LayoutLoader::createNode(const Data& data, const geNodeLoadCallback& callback) {
  if (data.isNull() || data.getSize() <= 0) return nullptr;
  Node* root = buildBuffer(data.getBytes(), static_cast<size_t>(data.getSize()), callback);
  popHandler(root);
  return root;
}

Node* LayoutLoader::nodeWithFlatBuffersFile(const std::string& filename, bool contentEncoded,
                                            const geNodeLoadCallback& callback) {
  FileUtils* files = FileUtils::getInstance();
  if (!files) return nullptr;
  const std::string path = files->fullPathForFilename(filename);
  if (path.empty()) return nullptr;
  Data data = layoutFileBytes(path);
  if (data.isNull() || data.getSize() <= 0) return nullptr;
  if (contentEncoded) {
    unsigned char* decoded = nullptr;
    const int length = textDecode(data.getBytes(), static_cast<unsigned int>(data.getSize()),
                                  &decoded);
    // Owns the decoded array from here on, so it is freed on the failure return as well as after
    // data has taken its copy.
    std::unique_ptr<unsigned char[]> owner(decoded);
    if (length <= 0 || !decoded) return nullptr;
    data.copy(decoded, length);
  }
  return buildBuffer(data.getBytes(), static_cast<size_t>(data.getSize()), callback);
}

// Returns a file's bytes from a small list kept in order of last use, front first. An entry counts
// only while the file's size and modification time both match; otherwise it is dropped and the
// file read again.
Data LayoutLoader::layoutFileBytes(const std::string& path) {
  struct stat st {};
  const bool known = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  // Seconds and nanoseconds join into one number: 5 s and 7 ns give 5000000007.
  const long long modified = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  if (known) {
    for (size_t i = 0; i < keptFiles_.size(); ++i) {
      KeptFile& kept = keptFiles_[i];
      if (kept.path != path) continue;
      if (kept.size == static_cast<long long>(st.st_size) && kept.modified == modified) {
        // Moves the hit to the front and shifts the entries before it back by one: with A B C D
        // and i = 2 the list becomes C A B D.
        std::rotate(keptFiles_.begin(), keptFiles_.begin() + static_cast<std::ptrdiff_t>(i),
                    keptFiles_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        return keptFiles_.front().bytes;
      }
      keptFiles_.erase(keptFiles_.begin() + static_cast<std::ptrdiff_t>(i));  // changed
      break;
    }
  }
  Data data = FileUtils::getInstance()->getDataFromFile(path);
  // Kept only when the file was not changed while it was read, nor in the last seconds: a
  // file rewritten within the clock step of its time stamp would look unchanged.
  struct stat after {};
  // Strictly more than two seconds must have passed: a file stamped 100 is not settled at 102 but
  // is at 103.
  const bool settled = st.st_mtim.tv_sec + 2 < static_cast<long long>(std::time(nullptr));
  if (known && settled && !data.isNull() && data.getSize() == st.st_size && st.st_size <= kMaxKeptBytes &&
      ::stat(path.c_str(), &after) == 0 && after.st_size == st.st_size &&
      after.st_mtim.tv_sec == st.st_mtim.tv_sec && after.st_mtim.tv_nsec == st.st_mtim.tv_nsec) {
    // Hits and inserts both go to the front, so the last entry is the one unused for longest.
    if (keptFiles_.size() >= kMaxKeptFiles) keptFiles_.pop_back();
    keptFiles_.insert(keptFiles_.begin(), KeptFile{path, static_cast<long long>(st.st_size), modified, data});
  }
  return data;
}

Node* LayoutLoader::buildBuffer(const uint8_t* bytes, size_t size,
                                const geNodeLoadCallback& callback) {
  // Just an outermost load starts a new budget. buildProjectNode raises nesting_ before it loads,
  // so nested files go on counting against the same one.
  if (nesting_ == 0) nestedLoads_ = 0;
  const fb::LayoutBinary* layout = verifyLayout(bytes, size);
  if (!layout || !layout->nodeTree()) return nullptr;
  // The sheets load before any node is created, because an image may name a frame of a preloaded
  // sheet.
  if (const auto* sheets = layout->textures()) {
    SpriteFrameCache* cache = SpriteFrameCache::getInstance();
    for (const flatbuffers::String* sheet : *sheets) {
      if (cache) cache->addSpriteFramesWithFile(sheet->str());
    }
  }
  // Nested layouts build from their own buffer; the outer one is current again after.
  const uint8_t* outer = buffer_;
  const size_t outerSize = bufferSize_;
  // The readers' verifiers are set up over these two members, so they must describe the buffer the
  // current tree lies in. The bytes need to stay alive until the recursion returns.
  buffer_ = bytes;
  bufferSize_ = size;
  Node* root = nodeWithFlatBuffers(layout->nodeTree(), callback);
  buffer_ = outer;
  bufferSize_ = outerSize;
  return root;
}

// A root that is a callback handler was pushed while it was built. Popping it makes the handler
// below current again, so a nested layout's root stops taking the bindings of the outer layout.
void LayoutLoader::popHandler(Node* root) {
  if (!root || !dynamic_cast<studio::WidgetCallBackHandlerProtocol*>(root)) return;
  if (!callbackHandlers_.empty()) callbackHandlers_.popBack();
  callbackRoot_ = callbackHandlers_.empty() ? nullptr : callbackHandlers_.back();
}

// Creates the node for one tree entry, then its children. Returning null drops the entry's whole
// subtree, since the children are attached at the end; attachChildren skips the null and goes on
// with the siblings.
Node* LayoutLoader::nodeWithFlatBuffers(const fb::NodeTree* tree,
                                        const geNodeLoadCallback& callback) {
  if (!tree) return nullptr;
  const flatbuffers::Table* data =
      tree->options() ? asTable(tree->options()->data()) : nullptr;
  std::string className = text(tree->classname());
  Node* node = nullptr;

  if (className == "ProjectNode") {
    node = buildProjectNode(data, callback);
    if (!node) return nullptr;
  } else if (className == "SimpleAudio") {
    // A plain node with the sound component of the audio reader, when one is registered.
    node = Node::create();
    if (!node) return nullptr;
    Ref* object = ObjectFactory::getInstance()->createObject("ComAudioReader");
    auto* reader = dynamic_cast<studio::NodeReaderProtocol*>(object);
    auto* maker = dynamic_cast<studio::ComponentReaderProtocol*>(object);
    // True means that reader, maker and data are all non-null, which the uses below rely on.
    bool verified = reader && maker && data;
    if (verified && buffer_) {
      flatbuffers::Verifier v(buffer_, bufferSize_);
      verified = reader->verifyOptions(&v, data);
    }
    // Without a component the node stays a plain node.
    if (Component* component = verified ? maker->createComponentWithFlatBuffers(data) : nullptr) {
      node->addComponent(component);
      reader->setPropsWithFlatBuffers(node, data);
    }
  } else {
    const std::string custom = text(tree->customClassName());
    // A custom class name replaces the built-in one except in the simulator, which always builds
    // the standard class.
    if (!simulator_ && !custom.empty()) className = custom;
    Ref* object = ObjectFactory::getInstance()->createObject(getGUIClassName(className) + "Reader");
    auto* reader = dynamic_cast<studio::NodeReaderProtocol*>(object);
    if (!reader || !data) return nullptr;
    if (buffer_) {
      flatbuffers::Verifier v(buffer_, bufferSize_);
      // The structure check went no further than this table's header, so its fields must be
      // verified here before the reader touches them.
      if (!reader->verifyOptions(&v, data)) return nullptr;
    }
    node = reader->createNodeWithFlatBuffers(data);
    if (!node) return nullptr;

    if (auto* widget = dynamic_cast<ui::Widget*>(node)) {
      // Done before this node can become the callback root itself: a widget that is a handler
      // binds its own callback to the handler around it, not to itself.
      bindCallback(widget->getCallbackName(), widget->getCallbackType(), widget, callbackRoot_);
    }
    if (simulator_) {
      // In the simulator the first node that a reader builds becomes the root and stays it until
      // the outermost simulator load ends.
      if (!callbackRoot_) callbackRoot_ = node;
    } else if (dynamic_cast<studio::WidgetCallBackHandlerProtocol*>(node)) {
      callbackHandlers_.pushBack(node);
      callbackRoot_ = node;
    }
  }
  // Children come after the handler registration above, so they bind to this node when it is a
  // handler.
  attachChildren(node, tree, callback);
  return node;
}

// Loads the file a project node names and puts the outer options and the file's timeline on its
// root. A missing, failed or too deeply nested file gives an empty node that still takes the
// options and the outer children.
Node* LayoutLoader::buildProjectNode(const void* table, const geNodeLoadCallback& callback) {
  studio::ProjectNodeReader* reader = studio::ProjectNodeReader::getInstance();
  const auto* options = reinterpret_cast<const fb::ProjectNodeOptions*>(table);
  if (!reader || !options) return nullptr;
  if (buffer_) {
    flatbuffers::Verifier v(buffer_, bufferSize_);
    if (!reader->verifyOptions(&v, asTable(options))) return nullptr;
  }
  const std::string file = text(options->fileName());
  FileUtils* files = FileUtils::getInstance();
  Node* node = nullptr;
  studio::timeline::ActionTimeline* action = nullptr;
  // nesting_ runs from 0 to 15 here, so sixteen nested levels load and the seventeenth becomes an
  // empty node.
  if (!file.empty() && files && nesting_ < kMaxNesting && nestedLoads_ < kMaxNestedLoads &&
      files->fileExists(file)) {
    ++nesting_;
    // Never lowered on the way out, unlike nesting_: it counts the nested files of the whole load,
    // which bounds wide layouts as well as deep ones.
    ++nestedLoads_;
    auto* cache = studio::timeline::ActionTimelineCache::getInstance();
    if (simulator_) {
      // A nested source: its tree and its timeline are both converted from the XML.
      node = createNodeWithFlatBuffersForSimulator(file);
      if (node && cache) action = cache->createActionWithFlatBuffersForSimulator(file);
    } else {
      Data data = files->getDataFromFile(file);
      node = createNode(data, callback);
      if (node && cache) action = cache->createActionWithDataBuffer(data, file);
    }
    --nesting_;
  }
  if (!node) node = Node::create();
  if (!node) return nullptr;
  // The outer options go on first: the nested root takes the outer action tag, so the
  // timeline binds the nested file's descendants, and the root answers to the outer layout.
  reader->setPropsWithFlatBuffers(node, asTable(options));
  if (action) {
    // The writer leaves a speed of 0 out: absent is 0, and the timeline stands still.
    action->setTimeSpeed(options->innerActionSpeed());
    node->runAction(action);  // tagged with the node's tag
    // Comes after runAction, which gives the timeline its target; the nested layout then rests at
    // its first frame until something plays it.
    action->gotoFrameAndPause(0);
  }
  return node;
}

void LayoutLoader::attachChildren(Node* node, const fb::NodeTree* tree,
                                  const geNodeLoadCallback& callback) {
  const auto* children = tree->children();
  if (!children) return;
  for (const fb::NodeTree* childTree : *children) {
    // The child's own subtree is complete before it is attached, so the callback reports
    // descendants before their parent. The outermost root is not reported, just returned.
    Node* child = nodeWithFlatBuffers(childTree, simulator_ ? nullptr : callback);
    if (!child) continue;
    if (auto* pageView = dynamic_cast<ui::PageView*>(node)) {
      // A page view takes its layout children as pages and drops the others.
      if (auto* page = dynamic_cast<ui::Layout*>(child)) pageView->addPage(page);
    } else if (auto* listView = dynamic_cast<ui::ListView*>(node)) {
      // A list view takes its widget children as items and drops the others.
      if (auto* item = dynamic_cast<ui::Widget*>(child)) listView->pushBackCustomItem(item);
    } else {
      node->addChild(child);
    }
    // Sits outside the branches, so it also runs for a child that a page view or list view did not
    // take.
    if (callback && !simulator_) callback(child);
  }
}

bool LayoutLoader::bindCallback(const std::string& callbackName, const std::string& callbackType,
                                ui::Widget* sender, Node* handler) {
  // The cast gives null both for a null handler and for one without the protocol, so a widget
  // outside any handler simply stays unbound.
  auto* protocol = dynamic_cast<studio::WidgetCallBackHandlerProtocol*>(handler);
  if (!protocol || !sender) return false;
  if (callbackType == "Click") {
    auto callback = protocol->locateClickCallback(callbackName);
    // A handler that does not know the name leaves the widget's listeners untouched; the other two
    // kinds work alike.
    if (!callback) return false;
    sender->addClickEventListener(callback);
    return true;
  }
  if (callbackType == "Touch") {
    auto callback = protocol->locateTouchCallback(callbackName);
    if (!callback) return false;
    sender->addTouchEventListener(callback);
    return true;
  }
  if (callbackType == "Event") {
    auto callback = protocol->locateEventCallback(callbackName);
    if (!callback) return false;
    sender->addStudioEventListener(callback);
    return true;
  }
  return false;
}

Node* LayoutLoader::createNodeWithFlatBuffersForSimulator(const std::string& xmlFilename) {
  studio::FlatBuffersSerialize* converter = studio::FlatBuffersSerialize::getInstance();
  if (!converter) return nullptr;
  flatbuffers::FlatBufferBuilder* builder =
      converter->createFlatBuffersWithXMLFileForSimulator(xmlFilename);
  if (!builder) return nullptr;
  // The converter has one builder, which a nested source reuses: build from a copy.
  Data data;
  data.copy(builder->GetBufferPointer(), static_cast<ssize_t>(builder->GetSize()));
  // Called after the copy, because the builder's buffer is not to be read once it is deleted, and
  // before the build, because nested sources convert with the same converter.
  converter->deleteFlatBufferBuilder();
  if (data.isNull()) return nullptr;
  // Nested simulator loads come through here too, so the earlier flag is put back instead of being
  // set to false, which would switch the rest of the outer tree to normal loading.
  const bool outer = simulator_;
  simulator_ = true;
  Node* root = buildBuffer(data.getBytes(), static_cast<size_t>(data.getSize()), nullptr);
  simulator_ = outer;
  // Cleared by the outermost load alone: nested sources share the outer root for their bindings,
  // and the next load must start without it.
  if (!outer) callbackRoot_ = nullptr;
  return root;
}

}  // namespace ge
