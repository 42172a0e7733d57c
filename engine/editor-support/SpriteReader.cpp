/*
 * Converts sprites from XML to a FlatBuffers table and applies that table to sprite nodes.
 * NodeReader handles the common options, while the image, blend function, colour and mirroring are
 * added here. Loading runs in that order, and colour and flips are read from the common options
 * table because SpriteOptions refers to it for them.
 */
#include "engine/editor-support/SpriteReader.h"

#include <new>
#include <string>

#include <tinyxml2.h>

#include "engine/2d/Sprite.h"
#include "engine/2d/SpriteFrameCache.h"
#include "engine/base/ObjectFactory.h"
#include "engine/editor-support/NodeReader.h"
#include "engine/editor-support/ReaderInternal.h"

namespace studio {

namespace {

SpriteReader* s_spriteReader = nullptr;

const fb::SpriteOptions* asSprite(const flatbuffers::Table* table) {
  return reinterpret_cast<const fb::SpriteOptions*>(table);
}

}  // namespace

SpriteReader* SpriteReader::getInstance() {
  if (!s_spriteReader) s_spriteReader = new (std::nothrow) SpriteReader();
  return s_spriteReader;
}

void SpriteReader::destroyInstance() {
  delete s_spriteReader;
  s_spriteReader = nullptr;
}

ge::Ref* SpriteReader::createInstance() {
  ge::ObjectFactory::TInfo("SpriteReader", &SpriteReader::createInstance);
  return getInstance();
}

flatbuffers::Offset<flatbuffers::Table> SpriteReader::createOptionsWithFlatBuffers(
    const tinyxml2::XMLElement* element, flatbuffers::FlatBufferBuilder* builder) {
  auto nodeOptions = NodeReader::getInstance()->createOptionsWithFlatBuffers(element, builder);
  internal::Resource file;
  int src = 1, dst = 771;  // GL_ONE, GL_ONE_MINUS_SRC_ALPHA
  internal::readFileAndBlend(element, &file, &src, &dst);
  auto fileOff = internal::writeResource(builder, file);
  // Blend data is a FlatBuffers struct stored inline in the table, so it is passed by address and
  // copied, unlike fileOff, which refers to an object written earlier.
  const fb::BlendFuncData blend(src, dst);
  return flatbuffers::Offset<flatbuffers::Table>(
      fb::CreateSpriteOptions(*builder, flatbuffers::Offset<fb::WidgetOptions>(nodeOptions.o),
                              fileOff, &blend)
          .o);
}

void SpriteReader::setPropsWithFlatBuffers(ge::Node* node, const flatbuffers::Table* table) {
  if (!node || !table) return;
  const fb::SpriteOptions* options = asSprite(table);
  const fb::WidgetOptions* common = options->nodeOptions();
  // Done before the cast below, so a node that is not a sprite still gets its position in the
  // layout and the other common options.
  if (common) {
    NodeReader::getInstance()->setPropsWithFlatBuffers(
        node, reinterpret_cast<const flatbuffers::Table*>(common));
  }
  auto* sprite = dynamic_cast<ge::Sprite*>(node);
  if (!sprite) return;

  const fb::ResourceData* file = options->fileNameData();
  if (internal::resourceAvailable(file)) {
    const std::string path = internal::text(file->path());
    // Type 0 means the path names an image file; another type means it is the name of a frame,
    // looked up in the sprite-frame cache.
    if (file->resourceType() == 0) {
      sprite->setTexture(path);
    } else {
      sprite->setSpriteFrame(ge::SpriteFrameCache::getInstance()->getSpriteFrameByName(path));
    }
  }
  // Set after the image, so the table's blend function has the last word over one that setting the
  // image may choose.
  if (const auto* blend = options->blendFunc()) {
    sprite->setBlendFunc(ge::BlendFunc{static_cast<unsigned int>(blend->src()),
                                       static_cast<unsigned int>(blend->dst())});
  }
  // Image and blend function are already applied here; without common options there is no colour
  // or flip to read.
  if (!common) return;
  if (const auto* c = common->color()) {
    // Opacity and colour are tested separately: r, g, b 255 with a 128 sets the opacity to 128 and
    // leaves the colour as it is.
    if (c->a() != 255) sprite->setOpacity(c->a());
    if (c->r() != 255 || c->g() != 255 || c->b() != 255)
      sprite->setColor(ge::Color3B(c->r(), c->g(), c->b()));
  }
  if (common->flipX()) sprite->setFlippedX(true);
  if (common->flipY()) sprite->setFlippedY(true);
}

ge::Node* SpriteReader::createNodeWithFlatBuffers(const flatbuffers::Table* options) {
  ge::Sprite* sprite = ge::Sprite::create();
  // Null options leave the sprite without an image, but it is still returned.
  if (sprite) setPropsWithFlatBuffers(sprite, options);
  return sprite;
}

bool SpriteReader::verifyOptions(flatbuffers::Verifier* verifier,
                                 const flatbuffers::Table* options) const {
  return options && asSprite(options)->Verify(*verifier);
}

}  // namespace studio
