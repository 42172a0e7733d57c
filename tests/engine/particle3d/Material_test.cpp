/*
 * Checks how material files are found, read and kept. Loading a particle script pulls in the
 * materials folder beside its own folder, while other tests hand a folder or a single file to the
 * shared cache directly. Materials are then looked up by name and their blending, colours, depth
 * and texture settings compared with the text. The cache outlives each test, and the first
 * material of a name wins, so a new test needs material names that no other test uses.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/base/AutoreleasePool.h"
#include "engine/base/PoolManager.h"
#include "engine/particle3d/ps/PSMaterial.h"
#include "engine/particle3d/ps/PSParticleSystem3D.h"
#include "engine/platform/FileUtils.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

namespace {

using ge::PSMaterial;
using ge::PSMaterialCache;

// A failed read is reported under the file's name but does not stop the caller, which goes on with
// whatever was read.
std::string fixture(const std::string& name) {
  std::string bytes;
  EXPECT_TRUE(zxtest::readFile(zxtest::sourceDir() + "/tests/engine/particle3d/data/" + name, &bytes)) << name;
  return bytes;
}

// A resource root holding the fixture tree: particles/ and materials/ (with a subfolder).
class PSMaterials : public ::testing::Test {
 protected:
  // Builds the tree on disk first and only then makes it the sole search path. The former paths
  // are kept because the file utilities are one shared object.
  void SetUp() override {
    files_ = ge::FileUtils::getInstance();
    savedPaths_ = files_->getSearchPaths();
    root_ = root.path();
    ASSERT_EQ(0, mkdir((root_ + "/particles").c_str(), 0755));
    ASSERT_EQ(0, mkdir((root_ + "/materials").c_str(), 0755));
    ASSERT_EQ(0, mkdir((root_ + "/materials/more").c_str(), 0755));
    // Two of these must not load: the one with the longer extension .materials and the one called
    // just material, which has no extension.
    for (const char* name : {"particles/fountain.pscript", "materials/flare.material",
                             "materials/more/upper.MATERIAL", "materials/more/wrong.materials",
                             "materials/material"})
      ASSERT_TRUE(zxtest::writeFile(root_ + "/" + name, fixture(name)));
    files_->setSearchPaths({root_});
  }
  void TearDown() override {
    // Put back first, so that later tests do not search a folder that is deleted together with
    // this fixture.
    files_->setSearchPaths(savedPaths_);
    for (ge::Ref* ref : held_) ref->release();
    ge::PoolManager::getInstance()->getCurrentPool()->clear();
  }
  // Returns null when the script cannot be loaded. Otherwise the fixture keeps a reference until
  // TearDown, and held_ follows the order of the calls.
  ge::PSParticleSystem3D* load(const std::string& path) {
    ge::PSParticleSystem3D* system = ge::PSParticleSystem3D::create(path);
    if (system) {
      system->retain();
      held_.push_back(system);
    }
    return system;
  }
  // Writes a material file of the given text and loads it.
  bool loadText(const std::string& name, const std::string& text) {
    // Written to a folder apart from the resource root, so a scan of that root does not come
    // across it.
    const std::string path = extra.file(name);
    EXPECT_TRUE(zxtest::writeFile(path, text));
    return PSMaterialCache::Instance()->loadMaterials(path);
  }
  ge::FileUtils* files_ = nullptr;
  std::vector<std::string> savedPaths_;
  // Both folders belong to the fixture object and so last until after TearDown; root_ is only the
  // path of the first as text.
  zxtest::TempDir root;
  zxtest::TempDir extra;
  std::string root_;
  std::vector<ge::Ref*> held_;
};

TEST_F(PSMaterials, FolderTreeLoadsOnceBothCasesFirstNameWins) {
  // Nothing here asks for materials: loading the script alone has to bring them into the cache.
  ASSERT_NE(nullptr, load(root_ + "/particles/fountain.pscript"));
  PSMaterialCache* cache = PSMaterialCache::Instance();
  PSMaterial* flare = cache->getMaterial("Flare");
  ASSERT_NE(nullptr, flare);
  EXPECT_EQ(root_ + "/materials/flare.material", flare->fileName);
  EXPECT_EQ(1u, flare->blendFunc.src) << "add, not the later replace";
  EXPECT_EQ(1u, flare->blendFunc.dst);
  EXPECT_FALSE(flare->lightingEnabled);
  EXPECT_FALSE(flare->depthWrite);
  EXPECT_TRUE(flare->depthTest);
  EXPECT_EQ(ge::Vec4(0.5f, 0.5f, 0.5f, 1), flare->ambient);
  EXPECT_EQ(ge::Vec4(1, 0.5f, 0.25f, 0), flare->specular);
  EXPECT_EQ("flare.png", flare->textureFile) << "quotes removed";
  EXPECT_EQ(0x2901u, flare->wrapMode);
  PSMaterial* smoke = cache->getMaterial("Smoke");
  ASSERT_NE(nullptr, smoke);
  EXPECT_EQ(0x0302u, smoke->blendFunc.src);
  EXPECT_FALSE(smoke->depthTest);
  PSMaterial* upper = cache->getMaterial("Upper");
  ASSERT_NE(nullptr, upper) << ".MATERIAL in a subfolder";
  EXPECT_EQ(0x0306u, upper->blendFunc.src);
  EXPECT_EQ(nullptr, cache->getMaterial("NotLoaded")) << ".materials";
  EXPECT_EQ(nullptr, cache->getMaterial("NotLoadedEither")) << "no extension";
  // The technique took its blending from the material named at translation.
  auto* jet = dynamic_cast<ge::PSParticleSystem3D*>(static_cast<ge::Node*>(held_[0])->getChildren().at(0));
  ASSERT_NE(nullptr, jet);
  EXPECT_EQ(1u, jet->getBlendFunc().src);

  // Scanned once per folder: a file added later is not seen by the next script beside it.
  ASSERT_TRUE(zxtest::writeFile(root_ + "/materials/late.material", "material Late\n{\n}\n"));
  // A second script in the same folder, as loading one is the moment at which a new scan could
  // happen.
  ASSERT_TRUE(zxtest::writeFile(root_ + "/particles/other.pscript", "system other\n{\n}\n"));
  ASSERT_NE(nullptr, load(root_ + "/particles/other.pscript"));
  EXPECT_EQ(nullptr, cache->getMaterial("Late"));
}

TEST_F(PSMaterials, WalkFollowsLinksIntoEveryFolderBelowAndReadsOnlyRegularFiles) {
  zxtest::TempDir outside;
  ASSERT_TRUE(zxtest::writeFile(outside.file("out.material"), "material OutsideRoot\n{\n}\n"));
  ASSERT_TRUE(zxtest::writeFile(outside.file("single.material"), "material ByFileLink\n{\n}\n"));
  ASSERT_EQ(0, mkdir((root_ + "/linked").c_str(), 0755));
  // One link leads to a folder and the next to a single file, both outside the walked folder,
  // because the two kinds are told apart while walking.
  ASSERT_EQ(0, symlink(outside.path().c_str(), (root_ + "/linked/elsewhere").c_str()));
  ASSERT_EQ(0, symlink(outside.file("single.material").c_str(), (root_ + "/linked/file.material").c_str()));
  // A link back up does not walk the tree again and again.
  ASSERT_EQ(0, symlink((root_ + "/linked").c_str(), (root_ + "/linked/loop").c_str()));
  // A pipe named like a material file is not opened (it would block).
  ASSERT_EQ(0, mkfifo((root_ + "/linked/pipe.material").c_str(), 0600));
  PSMaterialCache::Instance()->loadMaterialsFromSearchPaths(root_ + "/linked");
  EXPECT_NE(nullptr, PSMaterialCache::Instance()->getMaterial("OutsideRoot")) << "through a linked folder";
  EXPECT_NE(nullptr, PSMaterialCache::Instance()->getMaterial("ByFileLink")) << "a linked file";
  // Any folder is walked, and every level below it.
  zxtest::TempDir other;
  std::string deep = other.path();
  // Forty levels of folders, with the only material at the very bottom, would show any smaller
  // limit on depth.
  for (int i = 0; i < 40; ++i) {
    deep += "/d";
    ASSERT_EQ(0, mkdir(deep.c_str(), 0755)) << deep;
  }
  ASSERT_TRUE(zxtest::writeFile(deep + "/deep.material", "material Deep\n{\n}\n"));
  PSMaterialCache::Instance()->loadMaterialsFromSearchPaths(other.path());
  EXPECT_NE(nullptr, PSMaterialCache::Instance()->getMaterial("Deep"));
}

// A single word sets both factors, so add gives 1, 1 and alpha_blend gives 0x0302, 0x0303. With
// exactly two words each sets one factor: in "add dest_colour" the first gives source 1 and the
// second gives destination 0x0306. With three words only the first counts, and an unknown word
// ends at 1, 0, the same pair as replace.
TEST_F(PSMaterials, SceneBlendTable) {
  struct Case {
    const char* values;
    unsigned int src, dst;
  } cases[] = {
      {"add", 1, 1},
      {"alpha_blend", 0x0302, 0x0303},
      {"colour_blend", 0x0300, 0x0301},
      {"modulate", 0x0306, 0},
      {"replace", 1, 0},
      {"src_colour", 0x0300, 0},
      {"dest_colour", 0x0306, 0},
      {"dest_colour zero", 0x0306, 0},
      {"src_colour one", 0x0300, 1},
      {"add dest_colour", 1, 0x0306},
      {"add src_colour", 1, 0x0300},
      {"one", 1, 0},
      {"zero one", 1, 1},
      {"alpha_blend one extra", 0x0302, 0x0303},
      {"src_colour zero one", 0x0300, 0},  // only a second of exactly two values counts
      {"bogus", 1, 0},
  };
  // All cases go into one file as materials sb0, sb1 and so on, since a file is translated only
  // once. The number is the index into the table, so alpha_blend is sb1.
  std::string text;
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
    text += "material sb" + std::to_string(i) + "\n{\n technique\n {\n pass\n {\n scene_blend " +
            cases[i].values + "\n }\n }\n}\n";
  ASSERT_TRUE(loadText("blend.material", text));
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    PSMaterial* m = PSMaterialCache::Instance()->getMaterial("sb" + std::to_string(i));
    ASSERT_NE(nullptr, m) << cases[i].values;
    EXPECT_EQ(cases[i].src, m->blendFunc.src) << cases[i].values;
    EXPECT_EQ(cases[i].dst, m->blendFunc.dst) << cases[i].values;
  }
}

TEST_F(PSMaterials, PassAndTextureUnitProperties) {
  // The first material mixes good and malformed values. The second sets specular twice, the last
  // time without values. The two after that have no name and so compete for the same place.
  ASSERT_TRUE(loadText("pass.material",
                       "material pp\n{\n technique\n {\n pass\n {\n ambient 0.1 0.2 0.3\n lighting true\n"
                       " diffuse 0.5 0.5 0.5 0.5\n specular 1 2 x 4 5 6\n emissive 1 1\n"
                       " depth_check off\n depth_write on\n"
                       " texture_unit\n {\n texture a.png b.png\n tex_address_mode mirror\n }\n }\n }\n}\n"
                       "material ps\n{\n technique\n {\n pass\n {\n specular 1 1 1 1 9 8\n specular\n }\n }\n}\n"
                       "material\n{\n}\nmaterial\n{\n technique\n {\n pass\n {\n depth_check off\n }\n }\n}\n"));
  PSMaterial* m = PSMaterialCache::Instance()->getMaterial("pp");
  ASSERT_NE(nullptr, m);
  EXPECT_EQ(ge::Vec4(1, 1, 1, 1), m->ambient) << "three values are refused";
  EXPECT_TRUE(m->lightingEnabled) << "only on and off count";
  EXPECT_EQ(ge::Vec4(0.5f, 0.5f, 0.5f, 0.5f), m->diffuse);
  // The line reads 1 2 x 4 5 6: the first four make the colour, with x turned into 0, the fifth is
  // the shininess and the sixth is dropped.
  EXPECT_EQ(ge::Vec4(1, 2, 0, 4), m->specular) << "a bad value leaves a zero in its place";
  EXPECT_FLOAT_EQ(5.0f, m->shininess);
  // Two values are too few for a colour, so the material keeps the zeros it had.
  EXPECT_EQ(ge::Vec4(0, 0, 0, 0), m->emissive);
  EXPECT_FALSE(m->depthTest);
  EXPECT_TRUE(m->depthWrite);
  EXPECT_EQ("a.png", m->textureFile);
  EXPECT_EQ(0x8370u, m->wrapMode);
  PSMaterial* reset = PSMaterialCache::Instance()->getMaterial("ps");
  ASSERT_NE(nullptr, reset);
  EXPECT_EQ(ge::Vec4(1, 1, 1, 1), reset->specular) << "a lone word is no property";
  EXPECT_FLOAT_EQ(9.0f, reset->shininess) << "values after the fifth are ignored";
  PSMaterial* nameless = PSMaterialCache::Instance()->getMaterial("");
  ASSERT_NE(nullptr, nameless);
  EXPECT_TRUE(nameless->depthTest) << "the second nameless material is dropped";
  // A file is translated once: loading it again changes nothing and still succeeds.
  const size_t count = PSMaterialCache::Instance()->size();
  EXPECT_TRUE(PSMaterialCache::Instance()->loadMaterials(extra.file("pass.material")));
  EXPECT_EQ(count, PSMaterialCache::Instance()->size());
  // A file that is not there is the case that fails, unlike one already loaded.
  EXPECT_FALSE(PSMaterialCache::Instance()->loadMaterials(extra.file("absent.material")));
}

}  // namespace
