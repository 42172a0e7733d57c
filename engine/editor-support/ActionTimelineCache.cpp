/*
 * Turns layout files, binary or JSON, into timeline actions and keeps each built action under the
 * file name it was asked for. The create paths look up the name, load on a miss and give the
 * caller a clone, while the load paths give out the kept instance itself. Both formats meet in the
 * same objects: an action filled with timelines, each filled with frames of one kind. Binary input
 * is verified first and its frame kind comes from a property name; JSON input picks a reader from
 * a table filled in the constructor. Failed loads are not kept, so the next request tries again.
 */
#include "engine/editor-support/ActionTimelineCache.h"

#include <cstring>
#include <memory>
#include <new>

#include <flatbuffers/flatbuffers.h>
#include <rapidjson/document.h>

#include "engine/base/Base64.h"
#include "engine/base/Data.h"
#include "engine/base/JsonParse.h"
#include "engine/editor-support/ActionTimeline.h"
#include "engine/editor-support/DictionaryHelper.h"
#include "engine/editor-support/JsonDepth.h"
#include "engine/editor-support/FlatBuffersSerialize.h"
#include "engine/editor-support/ReaderInternal.h"
#include "engine/platform/FileUtils.h"

namespace studio {
namespace timeline {

namespace {

ActionTimelineCache* s_instance = nullptr;

using internal::text;

// The root, its action and its animation list, checked before they are read.
const fb::LayoutBinary* verifiedAnimation(const uint8_t* bytes, size_t size) {
  // The root offset fills the first four bytes, so a shorter buffer cannot even be asked where its
  // root is.
  if (!bytes || size < sizeof(flatbuffers::uoffset_t)) return nullptr;
  flatbuffers::Verifier v(bytes, size);
  const flatbuffers::uoffset_t rootOffset = v.VerifyOffset(0);
  if (!rootOffset) return nullptr;
  const auto* root = reinterpret_cast<const fb::LayoutBinary*>(bytes + rootOffset);
  const auto* t = reinterpret_cast<const flatbuffers::Table*>(root);
  using L = fb::LayoutBinary;
  // The order matters: each offset is verified before the accessor after it follows that offset,
  // and && stops at the first failure. Absent fields pass, so a layout without an action or
  // animation list is accepted. EndTable closes what VerifyTableStart opened. Other fields of the
  // root are not checked here, so code that starts to read one must add its check to this chain.
  const bool ok = t->VerifyTableStart(v) && t->VerifyOffset(v, L::VT_ACTION) &&
                  v.VerifyTable(root->action()) && t->VerifyOffset(v, L::VT_ANIMATIONLIST) &&
                  v.VerifyVector(root->animationList()) &&
                  v.VerifyVectorOfTables(root->animationList()) && v.EndTable();
  return ok ? root : nullptr;
}

// Takes what follows the last dot, in its original case: "ui/menu.gsb" gives "gsb". A name without
// a dot comes back whole, so a file called just "json" counts as having that extension.
std::string extensionOf(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(dot + 1);
}

// Tween type and easing parameters of a key frame.
void applyEasing(Frame* frame, const fb::EasingData* easing) {
  // Without easing data the frame keeps the tween type and parameters it was created with.
  if (!easing) return;
  frame->setTweenType(easing->type());
  if (const auto* points = easing->points()) {
    // An empty point list leaves the parameters alone, whereas jsonCommon sets them even when its
    // list is empty.
    if (points->size() == 0) return;
    // Points are flattened to x, y pairs in order: (0.1, 0.2) and (0.3, 0.4) become 0.1, 0.2, 0.3,
    // 0.4.
    std::vector<float> params;
    for (const fb::PositionData* p : *points) {
      params.push_back(p->x());
      params.push_back(p->y());
    }
    frame->setEasingParams(params);
  }
}

// A template because the record types share no base, only accessors of the same names. Passing
// false for easing leaves the record's easing data unread.
template <typename Record>
void applyCommon(Frame* frame, const Record* record, bool easing = true) {
  frame->setFrameIndex(static_cast<unsigned int>(record->frameIndex()));
  frame->setTween(record->tween());
  if (easing) applyEasing(frame, record->easingData());
}

// An empty result means the texture cannot be found, so a frame never gets the name of a file that
// failed the existence check.
std::string textureName(const fb::ResourceData* data) {
  ge::FileUtils* files = ge::FileUtils::getInstance();
  if (!data || !files) return std::string();
  const std::string path = text(data->path());
  // Type 0 treats the path as a file of its own, which must exist, and resolves it to its full
  // path.
  if (data->resourceType() == 0)
    return !path.empty() && files->fileExists(path) ? files->fullPathForFilename(path)
                                                    : std::string();
  // Type 1 checks that the plist exists but returns the path unresolved; whether the plist holds
  // an entry of that name is not checked here.
  if (data->resourceType() == 1) {
    const std::string plist = text(data->plistFile());
    return !plist.empty() && files->fileExists(plist) ? path : std::string();
  }
  return std::string();
}

// A frame of class T from a typed record (none without it): set reads the values, then
// index, tween and (unless easing is false) the easing data.
template <typename T, typename Record, typename Set>
Frame* build(const Record* record, Set set, bool easing = true) {
  // A null result makes loadTimelineWithFlatBuffers skip this one frame and go on with the next.
  if (!record) return nullptr;
  T* frame = T::create();
  if (!frame) return nullptr;
  set(frame, record);
  applyCommon(frame, record, easing);
  return frame;
}

// The timeline's property name decides both the frame class and which record of the frame is read.
// "Scale", "RotationSkew" and "AnchorPoint" all take their pair from the scale record. A name not
// listed gives null for every frame, and so does a frame lacking the record its property needs. A
// new property needs a branch here, and its JSON counterpart an entry in the constructor.
Frame* flatFrame(const std::string& property, const fb::TimelineFrame* f) {
  // Shared by the three properties below; a record without a scale gives 0 for both values. The
  // setters may capture these by reference because build calls them before flatFrame returns.
  auto scaleX = [](const fb::ScaleFrame* r) { return r->scale() ? r->scale()->scaleX() : 0.0f; };
  auto scaleY = [](const fb::ScaleFrame* r) { return r->scale() ? r->scale()->scaleY() : 0.0f; };
  if (property == "VisibleForFrame")
    return build<VisibleFrame>(f->boolFrame(), [](VisibleFrame* fr, const fb::BoolFrame* r) {
      fr->setVisible(r->value());
    });
  if (property == "Position")
    return build<PositionFrame>(f->pointFrame(), [](PositionFrame* fr, const fb::PointFrame* r) {
      // A record without a position leaves the value the frame was created with, yet the frame is
      // still added and gets its index and tween.
      if (const auto* p = r->position()) fr->setPosition(ge::Vec2(p->x(), p->y()));
    });
  if (property == "Scale")
    return build<ScaleFrame>(f->scaleFrame(), [&](ScaleFrame* fr, const fb::ScaleFrame* r) {
      fr->setScaleX(scaleX(r));
      fr->setScaleY(scaleY(r));
    });
  if (property == "RotationSkew")
    return build<RotationSkewFrame>(f->scaleFrame(),
                                    [&](RotationSkewFrame* fr, const fb::ScaleFrame* r) {
                                      fr->setSkewX(scaleX(r));
                                      fr->setSkewY(scaleY(r));
                                    });
  if (property == "AnchorPoint")
    return build<AnchorPointFrame>(f->scaleFrame(),
                                   [&](AnchorPointFrame* fr, const fb::ScaleFrame* r) {
                                     fr->setAnchorPoint(ge::Vec2(scaleX(r), scaleY(r)));
                                   });
  if (property == "CColor")
    return build<ColorFrame>(f->colorFrame(), [](ColorFrame* fr, const fb::ColorFrame* r) {
      if (const auto* c = r->color()) fr->setColor(ge::Color3B(c->r(), c->g(), c->b()));
    });
  if (property == "FrameEvent")
    return build<EventFrame>(f->eventFrame(), [](EventFrame* fr, const fb::EventFrame* r) {
      fr->setEvent(text(r->value()));
    });
  if (property == "FileData")
    return build<TextureFrame>(f->textureFrame(), [](TextureFrame* fr, const fb::TextureFrame* r) {
      fr->setTextureName(textureName(r->textureFile()));
    });
  if (property == "Alpha")
    return build<AlphaFrame>(
        f->intFrame(),
        [](AlphaFrame* fr, const fb::IntFrame* r) {
          // Keeps the low byte, so 255 stays 255 and 300 becomes 44. The false below means that
          // easing data in an alpha record is ignored, while the JSON reader does apply easing to
          // alpha frames.
          fr->setAlpha(static_cast<uint8_t>(r->value() & 0xff));
        },
        false);
  if (property == "ZOrder")
    return build<ZOrderFrame>(
        f->intFrame(), [](ZOrderFrame* fr, const fb::IntFrame* r) { fr->setZOrder(r->value()); });
  if (property == "ActionValue")
    return build<InnerActionFrame>(
        f->innerActionFrame(), [](InnerActionFrame* fr, const fb::InnerActionFrame* r) {
          fr->setInnerActionType(static_cast<InnerActionType>(r->innerActionType()));
          fr->setAnimationName(text(r->currentAnimationName()));
          fr->setSingleFrameIndex(r->singleFrameIndex());
          // Set even when the name is empty. The binary branch sets no start or end frame, unlike
          // the JSON reader, which turns this on only when a name is given.
          fr->setEnterWithName(true);
        });
  if (property == "BlendFunc")
    return build<BlendFuncFrame>(
        f->blendFrame(),
        [](BlendFuncFrame* fr, const fb::BlendFrame* r) {
          // A record without a blend function gets the same pair that the JSON reader uses for
          // absent "src" and "dst".
          const auto* b = r->blendFunc();
          fr->setBlendFunc(b ? ge::BlendFunc{static_cast<unsigned int>(b->src()),
                                             static_cast<unsigned int>(b->dst())}
                             : ge::BlendFunc{1u, 771u});
        },
        false);
  return nullptr;
}

// JSON frame readers, by frame class name.
Frame* jsonCommon(Frame* frame, const rapidjson::Value& json) {
  // Adds the easing values that all JSON frames share. The frame index and tween flag are left to
  // loadTimeline, which sets them after the reader returns.
  if (!frame) return nullptr;
  DictionaryHelper* d = DictionaryHelper::getInstance();
  frame->setTweenType(d->getIntValue_json(json, "tweenType", 0));
  std::vector<float> params;
  for (int i = 0, n = d->getArrayCount_json(json, "easingParams", 0); i < n; ++i)
    params.push_back(d->getFloatValueFromArray_json(json, "easingParams", i, 0));
  frame->setEasingParams(params);
  return frame;
}

// Wraps a setter for one frame class into the common signature stored in the table. The setter is
// captured by value because the stored function outlives the constructor that passes it in.
template <typename T, typename Set>
ActionTimelineCache::FrameCreateFunc reader(Set set) {
  return [set](const rapidjson::Value& json) -> Frame* {
    T* frame = T::create();
    if (!frame) return nullptr;
    set(frame, json, DictionaryHelper::getInstance());
    return jsonCommon(frame, json);
  };
}

}  // namespace

// Creates the cache on first use and again after destroyInstance. The result is null if the object
// cannot be allocated, which createAction checks for.
ActionTimelineCache* ActionTimelineCache::getInstance() {
  if (!s_instance) s_instance = new (std::nothrow) ActionTimelineCache();
  return s_instance;
}

// The destructor purges, so the cache's references go with it. Clearing the pointer lets the next
// getInstance build a fresh, empty cache instead of returning the deleted one.
void ActionTimelineCache::destroyInstance() {
  delete s_instance;
  s_instance = nullptr;
}

// Fills the reader table; the keys are the "frameType" values that loadTimeline looks up, so they
// must match the files letter for letter. Each reader supplies its own default for an absent
// value, such as 1 for scale, 0.5 for anchor and 255 for alpha.
ActionTimelineCache::ActionTimelineCache() {
  frameCreateFuncs_.max_load_factor(1.0f);
  actions_.max_load_factor(1.0f);
  using J = const rapidjson::Value&;
  using D = DictionaryHelper*;
  frameCreateFuncs_["VisibleFrame"] = reader<VisibleFrame>(
      [](VisibleFrame* f, J j, D d) { f->setVisible(d->getBooleanValue_json(j, "value", true)); });
  frameCreateFuncs_["PositionFrame"] = reader<PositionFrame>([](PositionFrame* f, J j, D d) {
    f->setPosition(ge::Vec2(d->getFloatValue_json(j, "x", 0), d->getFloatValue_json(j, "y", 0)));
  });
  frameCreateFuncs_["ScaleFrame"] = reader<ScaleFrame>([](ScaleFrame* f, J j, D d) {
    f->setScaleX(d->getFloatValue_json(j, "x", 1));
    f->setScaleY(d->getFloatValue_json(j, "y", 1));
  });
  frameCreateFuncs_["SkewFrame"] = reader<SkewFrame>([](SkewFrame* f, J j, D d) {
    f->setSkewX(d->getFloatValue_json(j, "x", 0));
    f->setSkewY(d->getFloatValue_json(j, "y", 0));
  });
  frameCreateFuncs_["RotationSkewFrame"] =
      reader<RotationSkewFrame>([](RotationSkewFrame* f, J j, D d) {
        f->setSkewX(d->getFloatValue_json(j, "x", 0));
        f->setSkewY(d->getFloatValue_json(j, "y", 0));
      });
  frameCreateFuncs_["RotationFrame"] = reader<RotationFrame>(
      [](RotationFrame* f, J j, D d) { f->setRotation(d->getFloatValue_json(j, "value", 0)); });
  frameCreateFuncs_["AnchorPointFrame"] =
      reader<AnchorPointFrame>([](AnchorPointFrame* f, J j, D d) {
        f->setAnchorPoint(
            ge::Vec2(d->getFloatValue_json(j, "x", 0.5f), d->getFloatValue_json(j, "y", 0.5f)));
      });
  frameCreateFuncs_["ColorFrame"] = reader<ColorFrame>([](ColorFrame* f, J j, D d) {
    // Only the low byte of each channel is kept, and an absent channel is 255, so a record with no
    // colour keys gives white.
    auto channel = [&](const char* key) {
      return static_cast<uint8_t>(d->getIntValue_json(j, key, 255) & 0xff);
    };
    f->setColor(ge::Color3B(channel("red"), channel("green"), channel("blue")));
  });
  frameCreateFuncs_["AlphaFrame"] = reader<AlphaFrame>([](AlphaFrame* f, J j, D d) {
    f->setAlpha(static_cast<uint8_t>(d->getIntValue_json(j, "value", 255) & 0xff));
  });
  frameCreateFuncs_["EventFrame"] = reader<EventFrame>(
      [](EventFrame* f, J j, D d) { f->setEvent(d->getStringValue_json(j, "value", "")); });
  frameCreateFuncs_["ZOrderFrame"] = reader<ZOrderFrame>(
      [](ZOrderFrame* f, J j, D d) { f->setZOrder(d->getIntValue_json(j, "value", 0)); });
  frameCreateFuncs_["TextureFrame"] = reader<TextureFrame>(
      [](TextureFrame* f, J j, D d) { f->setTextureName(d->getStringValue_json(j, "value", "")); });
  frameCreateFuncs_["BlendFuncFrame"] = reader<BlendFuncFrame>([](BlendFuncFrame* f, J j, D d) {
    f->setBlendFunc(ge::BlendFunc{static_cast<unsigned int>(d->getIntValue_json(j, "src", 1)),
                                  static_cast<unsigned int>(d->getIntValue_json(j, "dst", 771))});
  });
  frameCreateFuncs_["InnerActionFrame"] =
      reader<InnerActionFrame>([](InnerActionFrame* f, J j, D d) {
        f->setInnerActionType(
            static_cast<InnerActionType>(d->getIntValue_json(j, "innerActionType", 0)));
        f->setStartFrameIndex(d->getIntValue_json(j, "startFrame", 0));
        f->setEndFrameIndex(d->getIntValue_json(j, "endFrame", 0));
        f->setSingleFrameIndex(d->getIntValue_json(j, "singleFrameIndex", 0));
        // The null default tells an absent name from a given one. Without a name, the
        // enter-with-name flag and the animation name stay as created.
        if (const char* name = d->getStringValue_json(j, "animationName", nullptr)) {
          f->setEnterWithName(true);
          f->setAnimationName(name);
        }
      });
}

ActionTimelineCache::~ActionTimelineCache() { purge(); }

// Drops only the cache's own references. Clones handed out earlier are separate objects and stay
// valid, but an instance obtained from a load operation lives on only if someone else retained it.
void ActionTimelineCache::purge() {
  for (auto& entry : actions_) entry.second->release();
  actions_.clear();
}

// Makes the next request for this name read its source again; a name that is not cached is
// ignored.
void ActionTimelineCache::removeAction(const std::string& fileName) {
  auto it = actions_.find(fileName);
  if (it == actions_.end()) return;
  it->second->release();
  actions_.erase(it);
}

// Releases any entry of the same name first, since overwriting the pointer would lose its
// reference. The release comes before the retain, so the action passed in must not be the one
// already held under this name; the callers ensure this by coming here only after cached found
// nothing.
void ActionTimelineCache::cache(const std::string& fileName, ActionTimeline* action) {
  removeAction(fileName);
  action->retain();
  actions_[fileName] = action;
}

// Returns the held pointer without adding a reference. Uses find so that a miss does not leave a
// null entry, which purge would then call release on.
ActionTimeline* ActionTimelineCache::cached(const std::string& fileName) const {
  auto it = actions_.find(fileName);
  return it == actions_.end() ? nullptr : it->second;
}

// The match is case sensitive: "menu.json" is loaded, "menu.JSON" gives null.
ActionTimeline* ActionTimelineCache::createAction(const std::string& fileName,
                                                  bool contentEncoded) {
  ActionTimelineCache* cache = getInstance();
  if (!cache) return nullptr;
  const std::string extension = extensionOf(fileName);
  if (extension == "gsb") return cache->createActionWithFlatBuffersFile(fileName, contentEncoded);
  if (extension == "json" || extension == "ExportJson")
    return cache->createActionFromJson(fileName, contentEncoded);
  return nullptr;
}

// Cloning keeps the held action as an untouched template, so several nodes can play the same file,
// each with its own position. On a hit contentEncoded has no effect, as the file is not read.
ActionTimeline* ActionTimelineCache::createActionWithFlatBuffersFile(const std::string& fileName,
                                                                     bool contentEncoded) {
  ActionTimeline* action = cached(fileName);
  if (!action) action = loadAnimationActionWithFlatBuffersFile(fileName, contentEncoded);
  return action ? action->clone() : nullptr;
}

ActionTimeline* ActionTimelineCache::loadAnimationActionWithFlatBuffersFile(
    const std::string& fileName, bool contentEncoded) {
  // Checked again because this operation can also be called directly, and cache relies on the name
  // being free.
  if (ActionTimeline* action = cached(fileName)) return action;
  ge::FileUtils* files = ge::FileUtils::getInstance();
  if (!files) return nullptr;
  // The resolved path serves only for reading. The key stays the name as given, so two spellings
  // of one file make two entries.
  ge::Data data = files->getDataFromFile(files->fullPathForFilename(fileName));
  if (data.isNull() || data.getSize() <= 0) return nullptr;
  if (contentEncoded) {
    unsigned char* decoded = nullptr;
    const int length =
        ge::textDecode(data.getBytes(), static_cast<unsigned int>(data.getSize()), &decoded);
    // Takes ownership before the check below, so the decoded buffer is freed on the failing return
    // too. The copy into data has to happen inside this block, while the buffer still exists.
    std::unique_ptr<unsigned char[]> owner(decoded);
    if (length <= 0 || !decoded) return nullptr;
    data.copy(decoded, length);
  }
  ActionTimeline* action =
      loadActionFromFlatBuffers(data.getBytes(), static_cast<size_t>(data.getSize()));
  if (action) cache(fileName, action);
  return action;
}

// The name wins over the bytes: if it is already cached, data is not looked at, even when it is
// null or differs from what was cached. To load new bytes under the same name, call removeAction
// first.
ActionTimeline* ActionTimelineCache::createActionWithDataBuffer(const ge::Data& data,
                                                                const std::string& fileName) {
  ActionTimeline* action = cached(fileName);
  if (!action) {
    if (data.isNull() || data.getSize() <= 0) return nullptr;
    action = loadActionFromFlatBuffers(data.getBytes(), static_cast<size_t>(data.getSize()));
    if (!action) return nullptr;
    cache(fileName, action);
  }
  return action->clone();
}

ActionTimeline* ActionTimelineCache::createActionFromJson(const std::string& fileName,
                                                          bool contentEncoded) {
  ActionTimeline* action = cached(fileName);
  if (!action) action = loadAnimationActionWithFile(fileName, contentEncoded);
  return action ? action->clone() : nullptr;
}

ActionTimeline* ActionTimelineCache::loadAnimationActionWithFile(const std::string& fileName,
                                                                 bool contentEncoded) {
  if (ActionTimeline* action = cached(fileName)) return action;
  ge::FileUtils* files = ge::FileUtils::getInstance();
  if (!files) return nullptr;
  std::string content = files->getStringFromFile(files->fullPathForFilename(fileName));
  // Decoding happens before parsing, so loadAnimationActionWithContent must always be given plain
  // JSON text.
  if (contentEncoded) content = ge::textDecodeToString(content);
  return loadAnimationActionWithContent(fileName, content);
}

ActionTimeline* ActionTimelineCache::loadAnimationActionWithContent(const std::string& fileName,
                                                                    const std::string& content) {
  if (ActionTimeline* action = cached(fileName)) return action;
  // Parsed without recursion; a text nested deeper than layouts are is not taken.
  rapidjson::Document document;
  // The length ends at the first zero byte, so "{}" followed by a zero byte and more data is
  // parsed as two characters.
  if (!ge::parseJson(document, content.c_str(), std::strlen(content.c_str()), kMaxJsonLayoutDepth))
    return nullptr;
  DictionaryHelper* d = DictionaryHelper::getInstance();
  if (!d) return nullptr;
  const rapidjson::Value& json = d->getSubDictionary_json(document, "action");
  // The JSON path adds no animation infos, so play by name finds nothing on these actions unless
  // the caller adds the ranges.
  ActionTimeline* action = ActionTimeline::create();
  if (!action) return nullptr;
  action->setDuration(d->getIntValue_json(json, "duration", 0));
  action->setTimeSpeed(d->getFloatValue_json(json, "speed", 1.0f));
  // A timeline that cannot be built is left out and the rest are kept; the action is still cached.
  for (int i = 0, n = d->getArrayCount_json(json, "timelines", 0); i < n; ++i) {
    if (Timeline* timeline = loadTimeline(d->getDictionaryFromArray_json(json, "timelines", i)))
      action->addTimeline(timeline);
  }
  cache(fileName, action);
  return action;
}

// Gives null, dropping the whole timeline, when the frame type is absent or has no reader. The
// type is settled before the timeline is created, and one reader then serves all its frames.
Timeline* ActionTimelineCache::loadTimeline(const rapidjson::Value& json) {
  DictionaryHelper* d = DictionaryHelper::getInstance();
  const char* type = d->getStringValue_json(json, "frameType", nullptr);
  if (!type) return nullptr;
  auto reader = frameCreateFuncs_.find(type);
  if (reader == frameCreateFuncs_.end()) return nullptr;
  Timeline* timeline = Timeline::create();
  if (!timeline) return nullptr;
  timeline->setActionTag(d->getIntValue_json(json, "actionTag", 0));
  // Frames are added in file order and not sorted here, while Timeline's binary search relies on
  // ascending indices, so the file has to list them that way.
  for (int i = 0, n = d->getArrayCount_json(json, "frames", 0); i < n; ++i) {
    const rapidjson::Value& record = d->getDictionaryFromArray_json(json, "frames", i);
    Frame* frame = reader->second(record);
    if (!frame) continue;
    frame->setFrameIndex(static_cast<unsigned int>(d->getIntValue_json(record, "frameIndex", 0)));
    frame->setTween(d->getBooleanValue_json(record, "tween", false));
    timeline->addFrame(frame);
  }
  return timeline;
}

// Builds without touching the cache, which leaves the choice to the caller: the file and data
// buffer paths store the result, the simulator path does not.
ActionTimeline* ActionTimelineCache::loadActionFromFlatBuffers(const uint8_t* bytes, size_t size) {
  const fb::LayoutBinary* root = verifiedAnimation(bytes, size);
  if (!root) return nullptr;
  ActionTimeline* action = ActionTimeline::create();
  if (!action) return nullptr;
  // A layout without an action still gives an action, with no timelines and the duration and speed
  // it was created with. Null therefore means bytes that failed verification or a failed create,
  // not a layout without animation.
  if (const fb::NodeAction* record = root->action()) {
    action->setDuration(record->duration());
    // The plain accessor returns the schema default for an absent field, so speedOf also gets the
    // table and the field's offset.
    action->setTimeSpeed(internal::speedOf(reinterpret_cast<const flatbuffers::Table*>(record),
                                           fb::NodeAction::VT_SPEED, record->speed()));
    if (const auto* timelines = record->timelines()) {
      for (const fb::TimelineData* t : *timelines) {
        if (Timeline* timeline = loadTimelineWithFlatBuffers(t)) action->addTimeline(timeline);
      }
    }
  }
  // Read outside the action block, so named ranges are added even if the layout has no action. Of
  // two ranges with the same name the first stays: "walk" 0 to 10 followed by "walk" 20 to 30
  // plays 0 to 10.
  if (const auto* list = root->animationList()) {
    for (const fb::AnimationInfo* info : *list)
      action->addAnimationInfo(
          AnimationInfo(text(info->name()), info->startIndex(), info->endIndex()));
  }
  return action;
}

// A null record or an empty property gives null and no timeline. Unlike an unknown frame type in
// JSON, an unknown property still gives a timeline, with its tag but without frames, and the
// caller adds it to the action.
Timeline* ActionTimelineCache::loadTimelineWithFlatBuffers(const fb::TimelineData* record) {
  const std::string property = record ? text(record->property()) : std::string();
  if (property.empty()) return nullptr;
  Timeline* timeline = Timeline::create();
  if (!timeline) return nullptr;
  timeline->setActionTag(record->actionTag());
  if (const auto* frames = record->frames()) {
    for (const fb::TimelineFrame* f : *frames) {
      if (Frame* frame = flatFrame(property, f)) timeline->addFrame(frame);
    }
  }
  return timeline;
}

// Converts the source on every call, so changes to it show up at once. The caller gets the built
// action itself, not a clone, since no other holder shares it.
ActionTimeline* ActionTimelineCache::createActionWithFlatBuffersForSimulator(
    const std::string& fileName) {
  FlatBuffersSerialize* converter = FlatBuffersSerialize::getInstance();
  if (!converter) return nullptr;
  flatbuffers::FlatBufferBuilder* builder =
      converter->createFlatBuffersWithXMLFileForSimulator(fileName);
  if (!builder) return nullptr;
  ActionTimeline* action =
      loadActionFromFlatBuffers(builder->GetBufferPointer(), builder->GetSize());
  // The bytes belong to the builder, so it may be deleted only after the action has been built
  // from them. This line is also reached when the load fails, so the builder does not stay behind.
  converter->deleteFlatBufferBuilder();
  return action;
}

}  // namespace timeline
}  // namespace studio
