/*
 * Parses short property texts and queries the resulting tree, fixing the reader's rules for lines,
 * namespace headers, types, variables, inheritance and file selection. The root returned by the
 * parser is owned by a unique_ptr, while the namespaces found below it are plain pointers into
 * that tree and are used only while it lives. Many of the rules are surprising, and material files
 * are read under them, so a changed expectation here means that existing files would read
 * differently.
 */
#include "engine/renderer/Properties.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "engine/math/Vec3.h"
#include "tests/support/TempDir.h"

namespace {

using ge::Properties;
using Ptr = std::unique_ptr<Properties>;

// The caller owns the root. A text with an error gives an empty pointer, which the error tests
// rely on.
Ptr parse(const std::string& text) { return Ptr(Properties::createFromText(text)); }

TEST(Properties, LineRules) {
  // A line splits at its first equals sign, so the value of a is "b = c". Without an equals sign
  // the colon separates as well as the space, which cuts C:/x down to C. A // counts as a comment
  // only at the start of a line; after a value it is part of the value.
  Ptr p = parse(
      "a = b = c\n"
      "key = \n"
      "// x = 9\n"
      "y = 1 // one\n"
      "path C:/x\n"
      "flag\n");
  ASSERT_NE(nullptr, p);
  EXPECT_STREQ("b = c", p->getString("a"));
  EXPECT_STREQ("", p->getString("key"));
  EXPECT_FALSE(p->exists("x"));
  EXPECT_STREQ("1 // one", p->getString("y"));
  EXPECT_STREQ("C", p->getString("path"));
  EXPECT_STREQ("", p->getString("flag"));
}

TEST(Properties, EqualsWithNothingAfterEndsTheNamespace) {
  // Nothing follows the equals sign, not even a space; with a trailing space, as in the test
  // above, reading goes on. Here it stops, so b is not reached.
  Ptr p = parse("a = 1\nkey =\nb = 2\n");
  EXPECT_STREQ("1", p->getString("a"));
  EXPECT_FALSE(p->exists("b"));
}

TEST(Properties, ALineLongerThan2048CharactersGoesOnAsTheNextLine) {
  // 2,048 characters of "nnn...=v", then "k = w" on the same line.
  const std::string first = std::string(2046, 'n') + "=v";
  Ptr p = parse(first + "k = w\nlast = 1\n");
  ASSERT_NE(nullptr, p);
  EXPECT_STREQ("v", p->getString(std::string(2046, 'n').c_str()));
  EXPECT_STREQ("w", p->getString("k"));
  EXPECT_STREQ("1", p->getString("last"));
}

TEST(Properties, OneLineBlockCommentHidesFollowingLines) {
  // The closing mark on the opening line is not noticed. The comment runs on to the line holding
  // only the closing mark, which hides x and y, and z is the first property read.
  Ptr p = parse("/* x */\nx = 1\ny = 2\n*/\nz = 3\n");
  EXPECT_FALSE(p->exists("x"));
  EXPECT_FALSE(p->exists("y"));
  EXPECT_STREQ("3", p->getString("z"));
}

TEST(Properties, NamespaceHeaders) {
  Ptr p = parse(
      "pass p { }\n"
      "after = 1\n"
      "technique { }\n"
      "sampler u_texture\n"
      "{\n"
      "  path = a.png\n"
      "}\n"
      "pass main : base {\n"
      "}\n"
      "pass : base {\n"
      "}\n");
  ASSERT_NE(nullptr, p);
  EXPECT_STREQ("1", p->getString("after")) << "reading goes on after a one-line namespace";
  // In file order, as getNextNamespace returns them. In "technique { }" the closing brace is taken
  // for the id, and in "pass : base" with no id of its own, base becomes the id instead of the
  // parent.
  static const struct { const char* name; const char* id; const char* parent; } want[] = {
      {"pass", "p", ""}, {"technique", "}", ""}, {"sampler", "u_texture", ""},
      {"pass", "main", "base"}, {"pass", "base", ""},
  };
  for (const auto& w : want) {
    Properties* ns = p->getNextNamespace();
    ASSERT_NE(nullptr, ns) << w.name << " " << w.id;
    EXPECT_STREQ(w.name, ns->getNamespace());
    EXPECT_STREQ(w.id, ns->getId());
    EXPECT_STREQ(w.parent, ns->getParentId()) << w.id;
  }
  EXPECT_EQ(nullptr, p->getNextNamespace());
  EXPECT_NE(nullptr, p->getNextNamespace()) << "starts over after the end";
  // The search goes by id, and an opening brace on its own line belongs to the header before it.
  Properties* sampler = p->findNamespace("u_texture");
  ASSERT_NE(nullptr, sampler);
  EXPECT_STREQ("a.png", sampler->getString("path"));
}

TEST(Properties, TypesAndTypedGetters) {
  Ptr p = parse(
      "v3 = 1,2,3\nv5 = 1,2,3,4,5\nneg = -0.5\ndot = 1.\nlead = .5\nexp = 1e3\n"
      "t = TRUE\nc = #FF8000\nlc = #ff8000\nshort = #FF800\n");
  // Only three comma-separated parts make a VECTOR3 here; five stay a string. A number may end in
  // a dot but not begin with one, and an exponent makes it a string.
  static const struct { const char* name; Properties::Type type; } types[] = {
      {"v3", Properties::Type::VECTOR3}, {"v5", Properties::Type::STRING},
      {"neg", Properties::Type::NUMBER},  {"dot", Properties::Type::NUMBER},
      {"lead", Properties::Type::STRING}, {"exp", Properties::Type::STRING},
      {"none", Properties::Type::NONE},
  };
  for (const auto& t : types) EXPECT_EQ(t.type, p->getType(t.name)) << t.name;
  // Capitals do not count as true, and the default of true is not used because the property
  // exists.
  EXPECT_FALSE(p->getBool("t", true));
  ge::Vec3 colour;
  ASSERT_TRUE(p->getColor("c", &colour));
  // Hex 80 is 128, and 128 / 255 is 0.50196.
  EXPECT_NEAR(0.50196f, colour.y, 1e-5);
  EXPECT_EQ(1.0f, colour.x);
  ASSERT_TRUE(p->getColor("lc", &colour));
  EXPECT_NEAR(0.50196f, colour.y, 1e-5);
  EXPECT_FALSE(p->getColor("short", &colour));
  // The call before left x at 1, so zero shows that a failed read clears the output instead of
  // leaving it alone.
  EXPECT_EQ(0.0f, colour.x);
  EXPECT_FLOAT_EQ(-0.5f, p->getFloat("neg"));
}

TEST(Properties, VariablesResolveFromEnclosingNamespaces) {
  Ptr p = parse(
      "${v} = 2\n"
      "outer {\n"
      "  inner {\n"
      "    size = ${v}\n"
      "    gone = ${nope}\n"
      "  }\n"
      "}\n");
  // inner has a name but no id, so the search is told to match names too.
  Properties* inner = p->findNamespace("inner", true);
  ASSERT_NE(nullptr, inner);
  EXPECT_EQ(2.0f, inner->getFloat("size"));
  // A variable that no enclosing namespace defines reads as null, not as its literal text, and so
  // lets a caller's default through.
  EXPECT_EQ(nullptr, inner->getString("gone"));
  EXPECT_STREQ("dflt", inner->getString("gone", "dflt"));
  EXPECT_STREQ("2", inner->getString("${v}"));
  // Setting from inside updates the outermost definition.
  inner->setVariable("v", "5");
  EXPECT_STREQ("5", p->getVariable("v"));
}

TEST(Properties, InheritanceOverridesTheParent) {
  Ptr p = parse(
      "material m {\n"
      "  pass a {\n"
      "    x = 1\n"
      "    y = 2\n"
      "    shader s {\n"
      "      k = parent\n"
      "    }\n"
      "  }\n"
      "  pass b : a {\n"
      "    y = 3\n"
      "  }\n"
      "}\n");
  ASSERT_NE(nullptr, p);
  Properties* b = p->findNamespace("b");
  ASSERT_NE(nullptr, b);
  // x is taken over from a, while b's own y = 3 wins over the inherited 2.
  EXPECT_STREQ("1", b->getString("x"));
  EXPECT_STREQ("3", b->getString("y"));
  Properties* shader = b->findNamespace("s");
  ASSERT_NE(nullptr, shader) << "sub-namespaces are inherited";
  EXPECT_STREQ("parent", shader->getString("k"));
}

// Inherited copies keep the parents of what they copy: a base's sub-namespace resolves
// variables through the base; the derived namespace's own sub-namespace, merged into the
// copy of the same name and id, through the derived namespace.
TEST(Properties, InheritedCopiesResolveVariablesThroughWhatTheyCopy) {
  Ptr p = parse(
      "material m {\n"
      "  pass a {\n"
      "    ${v} = base\n"
      "    shader s {\n"
      "      k = ${v}\n"
      "    }\n"
      "    sampler t {\n"
      "      k = 1\n"
      "    }\n"
      "    sampler u {\n"
      "      k = 2\n"
      "    }\n"
      "  }\n"
      "  pass b : a {\n"
      "    ${v} = derived\n"
      "    ${w} = mine\n"
      "    sampler u {\n"
      "      k = ${w}\n"
      "    }\n"
      "  }\n"
      "}\n");
  ASSERT_NE(nullptr, p);
  Properties* b = p->findNamespace("b");
  ASSERT_NE(nullptr, b);
  Properties* s = b->findNamespace("s");
  ASSERT_NE(nullptr, s);
  // Both passes define v, so the value tells which parent the copy follows: it is a, not b.
  EXPECT_STREQ("base", s->getString("k"));
  Properties* t = b->findNamespace("t");
  Properties* u = b->findNamespace("u");
  ASSERT_NE(nullptr, t);
  ASSERT_NE(nullptr, u);
  EXPECT_STREQ("1", t->getString("k")) << "same name, other id: not merged";
  // Only pass b defines w, so resolving it shows that the merged sampler looks things up through
  // b. Its own k also replaced the inherited 2.
  EXPECT_STREQ("mine", u->getString("k"));
}

// A derived namespace's sub-namespaces two levels deep: the copies name the replaced
// originals as parents, which must still be there when a variable is read through them.
TEST(Properties, DeepCopiesOfADerivedNamespaceReadTheirVariables) {
  // The base is empty on purpose: inheriting from it is enough to have the derived namespace's
  // children copied.
  Ptr p = parse(
      "${v} = 7\n"
      "base a {\n"
      "}\n"
      "thing d : a {\n"
      "  child c {\n"
      "    grand g {\n"
      "      x = ${v}\n"
      "    }\n"
      "  }\n"
      "}\n");
  ASSERT_NE(nullptr, p);
  Properties* g = p->findNamespace("g");
  ASSERT_NE(nullptr, g);
  EXPECT_EQ(7.0f, g->getFloat("x"));
  // Writing takes the same way up as reading, from g through c and d to the definition at the
  // root.
  g->setVariable("v", "8");
  EXPECT_STREQ("8", p->getVariable("v"));
}

// A cycle, direct or through another namespace, and an over-long variable name are
// errors: no tree is returned.
TEST(Properties, CyclesAndLongVariableNamesAreErrors) {
  const std::string longName(256, 'v');
  // In turn: a namespace that is its own parent, two that name each other, and a variable name of
  // 256 characters, the shortest length refused. The check after the loop shows that 255 still
  // passes.
  static const std::string cases[] = {
      "a a : a {\n}\n",
      "a a : b {\n}\nb b : a {\n}\n",
      "${" + longName + "} = 1\n",
  };
  for (const std::string& text : cases) EXPECT_EQ(nullptr, parse(text)) << text.substr(0, 40);
  EXPECT_NE(nullptr, parse("${" + std::string(255, 'v') + "} = 1\n"));
}

TEST(Properties, UrlSelectsANamespace) {
  zxtest::TempDir dir;
  const std::string file = dir.file("m.material");
  std::FILE* f = std::fopen(file.c_str(), "w");
  std::fputs("material mat {\n  technique tech {\n    q = 7\n  }\n}\n", f);
  std::fclose(f);
  // The part after # is a path of ids, not names: mat is looked up first, then tech inside it.
  Ptr tech(Properties::create(file + "#mat/tech"));
  ASSERT_NE(nullptr, tech);
  EXPECT_STREQ("technique", tech->getNamespace());
  EXPECT_STREQ("7", tech->getString("q"));
  // The whole path has to match; finding mat alone is not enough.
  EXPECT_EQ(nullptr, Ptr(Properties::create(file + "#mat/nothere")));

  // A selected namespace stands alone, its sub-namespaces at every depth with it: the file's
  // tree is gone, and a variable of the file is no longer found.
  const std::string deep = dir.file("deep.material");
  f = std::fopen(deep.c_str(), "w");
  std::fputs("${v} = 1\nmaterial mat {\n  technique t {\n    pass p {\n      k = ${v}\n"
             "      n = 2\n    }\n  }\n}\n",
             f);
  std::fclose(f);
  Ptr mat(Properties::create(deep + "#mat"));
  ASSERT_NE(nullptr, mat);
  Properties* pass = mat->findNamespace("p");
  ASSERT_NE(nullptr, pass);
  EXPECT_STREQ("2", pass->getString("n"));
  // v was defined at the root of the file, outside mat, so the reference no longer resolves, while
  // the plain value n is still there.
  EXPECT_EQ(nullptr, pass->getString("k"));
  EXPECT_EQ(nullptr, Ptr(Properties::create("")));
  Ptr missing(Properties::create(dir.file("none.material")));
  ASSERT_NE(nullptr, missing) << "a missing file reads as empty";
  EXPECT_EQ(nullptr, missing->getNextNamespace());
}

}  // namespace
