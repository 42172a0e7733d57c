#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/2d/LabelProtocol.h"
#include "engine/2d/LabelTypes.h"
#include "engine/2d/Node.h"
#include "engine/2d/TextureProtocol.h"
#include "engine/math/Color.h"
#include "engine/platform/FontDefinition.h"
#include "engine/renderer/CustomCommand.h"
#include "engine/renderer/QuadCommand.h"
#include "engine/renderer/RenderTypes.h"
#include "engine/renderer/TextPages.h"

namespace ge {

class EventListenerCustom;
class FontAtlas;
class Sprite;
struct FontLetterDefinition;
class Texture2D;
class TextureAtlas;

/// The engine's text node. A label shows UTF-8 text in a TrueType font (glyphs from a
/// shared font atlas), a bitmap font (.fnt), a character map, or a system font rendered
/// by the platform into one texture. Atlas labels keep one quad per letter in one
/// texture atlas per font page and draw them themselves. Main thread only.
class Label : public Node, public LabelProtocol, public BlendProtocol {
 public:
  enum class LabelType : int32_t { TTF = 0, BMFONT = 1, CHARMAP = 2, SYSTEM_FONT = 3 };

  /// Layout record of one UTF-16 unit. A surrogate pair is one character: its first unit
  /// carries the glyph, its second a record that is never valid.
  struct LetterInfo {
    char16_t utf16Char = 0;
    char32_t character = 0;  // the code point whose glyph is drawn
    bool valid = false;
    float positionX = 0;
    float positionY = 0;
    int atlasIndex = 0;
    int lineIndex = 0;
  };

  /// Each returns an autoreleased label, or null when the font cannot be had.
  static Label* create();
  /// A TrueType label when fontName is an existing file, else a system-font label.
  static Label* create(const std::string& text, const std::string& fontName, float fontSize,
                       const Size& dimensions = Size::ZERO,
                       TextHAlignment hAlignment = TextHAlignment::LEFT,
                       TextVAlignment vAlignment = TextVAlignment::TOP);
  static Label* createWithSystemFont(const std::string& text, const std::string& font,
                                     float fontSize, const Size& dimensions = Size::ZERO,
                                     TextHAlignment hAlignment = TextHAlignment::LEFT,
                                     TextVAlignment vAlignment = TextVAlignment::TOP);
  static Label* createWithTTF(const std::string& text, const std::string& fontFilePath,
                              float fontSize, const Size& dimensions = Size::ZERO,
                              TextHAlignment hAlignment = TextHAlignment::LEFT,
                              TextVAlignment vAlignment = TextVAlignment::TOP);
  static Label* createWithTTF(const TTFConfig& ttfConfig, const std::string& text,
                              TextHAlignment hAlignment = TextHAlignment::LEFT,
                              int maxLineWidth = 0);
  static Label* createWithBMFont(const std::string& bmfontFilePath, const std::string& text,
                                 TextHAlignment hAlignment = TextHAlignment::LEFT,
                                 int maxLineWidth = 0, const Vec2& imageOffset = Vec2::ZERO);
  static Label* createWithCharMap(const std::string& charMapFile, int itemWidth, int itemHeight,
                                  int startCharMap);
  static Label* createWithCharMap(Texture2D* texture, int itemWidth, int itemHeight,
                                  int startCharMap);
  static Label* createWithCharMap(const std::string& plistFile);
  /// Nearest filtering for system-font text from now on (off at start).
  static void enableCrispSystemFont();
  /// Switches crisp mode off again (tests only; nothing else turns it off).
  static void TEST_disableCrispSystemFont();

  // Node
  std::string getDescription() const override;
  void setGlobalZOrder(float globalZOrder) override;
  const Size& getContentSize() const override;
  void removeChild(Node* child, bool cleanup = true) override;
  void removeAllChildrenWithCleanup(bool cleanup) override;
  void draw(Renderer* renderer, const Mat4& transform, uint32_t flags) override;
  void visit(Renderer* renderer, const Mat4& parentTransform, uint32_t parentFlags) override;
  Rect getBoundingBox() const override;
  void updateDisplayedOpacity(uint8_t parentOpacity) override;
  void updateDisplayedColor(const Color3B& parentColor) override;
  void setOpacityModifyRGB(bool isOpacityModifyRGB) override;
  bool isOpacityModifyRGB() const override { return isOpacityModifyRGB_; }
  void addCameraMask(int flag, bool applyChildren = true) override;
  void updateColor() override;

  // Fonts
  virtual bool setTTFConfig(const TTFConfig& ttfConfig);
  virtual const TTFConfig& getTTFConfig() const { return fontConfig_; }
  virtual bool setBMFontFilePath(const std::string& bmfontFilePath,
                                 const Vec2& imageOffset = Vec2::ZERO);
  const std::string& getBMFontFilePath() const { return bmFontPath_; }
  virtual bool setCharMap(const std::string& charMapFile, int itemWidth, int itemHeight,
                          int startCharMap);
  virtual bool setCharMap(Texture2D* texture, int itemWidth, int itemHeight, int startCharMap);
  virtual bool setCharMap(const std::string& plistFile);
  virtual void setSystemFontName(const std::string& systemFont);
  virtual const std::string& getSystemFontName() const { return systemFont_; }
  virtual void setSystemFontSize(float fontSize);
  virtual float getSystemFontSize() const { return systemFontSize_; }
  virtual void requestSystemFontRefresh() { systemFontDirty_ = true; }

  // Text
  /// Invalid UTF-8 is shown without its ill-formed bytes, never as the previous text.
  void setString(const std::string& text) override;
  const std::string& getString() const override { return utf8Text_; }
  virtual void setTextColor(const Color4B& color);
  const Color4B& getTextColor() const { return textColor_; }

  // Effects
  virtual void enableShadow(const Color4B& shadowColor = Color4B(0, 0, 0, 255),
                            const Size& offset = Size(2, -2), int blurRadius = 0);
  virtual void enableOutline(const Color4B& outlineColor, int outlineSize = -1);
  virtual void enableGlow(const Color4B& glowColor);
  virtual void disableEffect();
  virtual void disableEffect(LabelEffect effect);

  virtual void updateContent();
  /// A sprite showing one letter, a child of the label that can be moved, tinted or
  /// animated; null for a system-font label, an index past the text or a character that
  /// is not drawn (line feed). The label owns it.
  virtual Sprite* getLetter(int letterIndex);
  const BlendFunc& getBlendFunc() const override { return blendFunc_; }
  void setBlendFunc(const BlendFunc& blendFunc) override;
  virtual void setFontDefinition(const FontDefinition& textDefinition);
  virtual void setFontAtlas(FontAtlas* atlas, bool distanceFieldEnabled = false,
                            bool useA8Shader = false);
  virtual bool alignText();
  virtual void updateShaderProgram();

  FontDefinition getFontDefinition() const;
  void setDimensions(float width, float height);
  Size getDimensions() const { return Size(labelWidth_, labelHeight_); }
  void setAlignment(TextHAlignment hAlignment, TextVAlignment vAlignment);
  void setAlignment(TextHAlignment hAlignment) { setAlignment(hAlignment, vAlignment_); }
  TextHAlignment getHorizontalAlignment() const { return hAlignment_; }
  TextVAlignment getVerticalAlignment() const { return vAlignment_; }
  void setLineBreakWithoutSpace(bool breakWithoutSpace);
  void setLineHeight(float height);
  float getLineHeight() const;
  void setAdditionalKerning(float space);
  float getAdditionalKerning() const { return additionalKerning_; }
  int getStringLength();
  int getStringNumLines();
  LabelType getLabelType() const { return labelType_; }
  LabelEffect getLabelEffectType() const { return currLabelEffect_; }
  FontAtlas* getFontAtlas() const { return fontAtlas_; }
  bool isShadowEnabled() const { return shadowEnabled_; }

  // Layout results, for the label's users and tests.
  const std::vector<LetterInfo>& getLettersInfo() const { return lettersInfo_; }
  const std::vector<float>& getLinesWidth() const { return linesWidth_; }
  const std::vector<float>& getLinesOffsetX() const { return linesOffsetX_; }
  float getLetterOffsetY() const { return letterOffsetY_; }
  float getTailoredTopY() const { return tailoredTopY_; }
  float getTailoredBottomY() const { return tailoredBottomY_; }
  const std::u16string& getUTF16String() const { return utf16Text_; }
  /// The quad atlases, one per font page (index = page).
  const std::vector<TextureAtlas*>& getPageAtlases() const { return batchNodes_; }
  /// The system-font texture and its on-screen scale (null without one). A label renders
  /// its text's picture when it is first drawn; these render it now when it is not yet.
  Texture2D* getTextTexture();
  Texture2D* getShadowTexture();
  float getTextSpriteScale() const { return textScale_; }
  /// The commands of the last system-font draw (text, shadow).
  const QuadCommand& getTextCommand() const { return textCommand_; }
  const QuadCommand& getShadowCommand() const { return shadowCommand_; }

 protected:
  Label(TextHAlignment hAlignment = TextHAlignment::LEFT,
        TextVAlignment vAlignment = TextVAlignment::TOP);
  ~Label() override;

  void reset();
  bool computeHorizontalKernings(const std::u16string& stringToRender);
  bool wrapTextByWord();
  bool wrapTextByChar();
  void finishWrap(int lineIndex, float longestLine, float highestY, float lowestY,
                  float letterRight);
  void recordLetter(const Vec2& point, char32_t character, int letterIndex, int lineIndex);
  void recordPlaceholder(int letterIndex, char16_t utf16Char);
  /// Placeholders for the units of one character.
  void recordPlaceholders(int letterIndex, int units);
  void computeAlignmentOffsets();
  void updateQuads();
  void updateLabelLetters();
  void placeLetter(Sprite* letter, const LetterInfo& info, const FontLetterDefinition& def);
  void measureSystemFont(const FontDefinition& fontDef);
  void renderPendingPicture();
  void createSpriteForSystemFont(const FontDefinition& fontDef);
  void createShadowSpriteForSystemFont(const FontDefinition& fontDef);
  Texture2D* renderSystemFontTexture(const FontDefinition& fontDef);
  void dropFontAtlas();
  void onDraw(const Mat4& transform, bool transformUpdated);
  void onDrawShadow(GLProgram* program);
  void drawAllAtlases();
  void drawSystemFont(Renderer* renderer, const Mat4& transform, uint32_t flags);
  /// The system-font text (or its picture to come) is there to draw.
  bool hasTextSprite() const { return textTexture_ != nullptr || picturePending_; }
  /// The camera flags a new text or shadow picture is drawn for: 1 and the label's first.
  std::vector<int> newSpriteFlags() const;
  void writeTextQuad(V3F_C4B_T2F_Quad* quad, Texture2D* texture, const Vec2& offset,
                     const Color4B& tint);
  /// The director's frame and the renderer's render count: what the text pages go by.
  TextPages::Moment now() const;
  void listenToFontAtlases();
  void onPurgeFontAtlas(void* userData);
  void onResetFontAtlas(void* userData);

  LabelType labelType_ = LabelType::SYSTEM_FONT;
  bool contentDirty_ = false;
  std::u16string utf16Text_;
  std::string utf8Text_;
  int numberOfLines_ = 0;
  std::string bmFontPath_;
  TTFConfig fontConfig_;
  float outlineSize_ = 0;
  bool systemFontDirty_ = false;
  std::string systemFont_;
  float systemFontSize_ = 12;
  Texture2D* textTexture_ = nullptr;    // system-font text, retained
  Texture2D* shadowTexture_ = nullptr;  // system-font shadow, retained
  // Measured but not yet rendered: the definition and view scale it was measured at.
  bool picturePending_ = false;
  FontDefinition pictureDefinition_;
  float pictureScale_ = 1;
  float textScale_ = 1;
  float shadowScale_ = 1;
  // The text and shadow pictures are drawn as sprites of their own would be: for the
  // cameras of their own flags, each culled by itself. Fresh: placed anew since last drawn.
  std::vector<int> textSpriteFlags_;
  std::vector<int> shadowSpriteFlags_;
  bool textInsideBounds_ = true;
  bool shadowInsideBounds_ = true;
  bool textSpriteFresh_ = true;
  bool shadowSpriteFresh_ = true;
  // Colours the quads multiply a system-font texture by: without a stroke the text is
  // rendered once in white and the text and its shadow tint it (one texture, one draw).
  Color4B textTint_ = Color4B(255, 255, 255, 255);
  Color4B shadowTint_ = Color4B(255, 255, 255, 255);
  V3F_C4B_T2F_Quad textQuad_;
  V3F_C4B_T2F_Quad shadowQuad_;
  QuadCommand textCommand_;
  QuadCommand shadowCommand_;
  FontAtlas* fontAtlas_ = nullptr;
  uint64_t fontAtlasId_ = 0;
  uint64_t purgedAtlasId_ = 0;  // atlas given back in a purge, until its reset event
  std::vector<TextureAtlas*> batchNodes_;  // retained, one per atlas texture
  std::vector<LetterInfo> lettersInfo_;
  int lengthOfString_ = 0;
  float lineHeight_ = 0;
  float additionalKerning_ = 0;
  int* horizontalKernings_ = nullptr;
  bool lineBreakWithoutSpaces_ = false;
  float labelWidth_ = 0;
  float labelHeight_ = 0;
  TextHAlignment hAlignment_;
  TextVAlignment vAlignment_;
  float textDesiredHeight_ = 0;
  std::vector<float> linesWidth_;
  std::vector<float> linesOffsetX_;
  float letterOffsetY_ = 0;
  float tailoredTopY_ = 0;
  float tailoredBottomY_ = 0;
  LabelEffect currLabelEffect_ = LabelEffect::NORMAL;
  Color4F effectColorF_;
  Color4B textColor_;
  Color4F textColorF_;
  QuadCommand quadCommand_;
  CustomCommand customCommand_;
  Mat4 shadowTransform_;
  int uniformEffectColor_ = -1;
  int uniformTextColor_ = -1;
  bool useDistanceField_ = false;
  bool useA8Shader_ = false;
  bool shadowDirty_ = false;
  bool shadowEnabled_ = false;
  Size shadowOffset_;
  Color4F shadowColor4F_;
  Color3B shadowColor3B_;
  uint8_t shadowOpacity_ = 0;
  bool blendFuncDirty_ = false;
  BlendFunc blendFunc_;
  bool insideBounds_ = true;
  bool isOpacityModifyRGB_ = false;
  std::unordered_map<int, Sprite*> letters_;  // handed out by getLetter; also children
  EventListenerCustom* purgeTextureListener_ = nullptr;
  EventListenerCustom* resetTextureListener_ = nullptr;

 private:
  Label(const Label&) = delete;
  Label& operator=(const Label&) = delete;
};

}  // namespace ge
