/*
 * Checks the condition table in both directions. The first test proves that no code and no text
 * occurs twice, so either one identifies a row. The second starts from each row's code, builds the
 * condition and expects that row's code, module and text back.
 */
#include "public/dcmtk/app/dcmConditions.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

TEST(DcmConditions, EachCodeHasOneTextAndEachTextOneCode) {
  size_t count = 0;
  const OFConditionConst* table = dcmSDK::conditionTable(count);
  ASSERT_GT(count, 0u);
  std::set<unsigned short> codes;
  std::set<std::string> texts;
  for (size_t i = 0; i < count; ++i) {
    const OFConditionConst& c = table[i];
    EXPECT_EQ(dcmSDK::kConditionModule, c.theModule) << c.theText;
    EXPECT_EQ(OF_error, c.theStatus) << c.theText;
    // insert().second is false when the set already holds the value, so the second of two equal
    // rows fails here and is named in the message.
    EXPECT_TRUE(codes.insert(c.theCode).second) << "code " << c.theCode << " twice";
    EXPECT_TRUE(texts.insert(c.theText).second) << '"' << c.theText << "\" twice";
    EXPECT_FALSE(std::string(c.theText).empty()) << "code " << c.theCode;
  }
}

TEST(DcmConditions, NamedConditionsAreTheirTableRows) {
  size_t count = 0;
  const OFConditionConst* table = dcmSDK::conditionTable(count);
  for (size_t i = 0; i < count; ++i) {
    // The table's codes double as the enum's values, so this cast yields the argument that must
    // lead back to the same row.
    const auto which = static_cast<dcmSDK::dcmCondition>(table[i].theCode);
    const OFCondition cond = dcmSDK::makeCondition(which);
    EXPECT_TRUE(cond.bad());
    EXPECT_EQ(table[i].theCode, cond.code());
    EXPECT_EQ(dcmSDK::kConditionModule, cond.module());
    EXPECT_STREQ(table[i].theText, cond.text());
  }
  // Outside the library's own module numbers, so never equal to one of its conditions.
  EXPECT_GT(dcmSDK::kConditionModule, 1023);
  // The raw image source's condition keeps the converter's module and code.
  const OFCondition raw = dcmSDK::rawDataMissing();
  EXPECT_TRUE(raw.bad());
  EXPECT_EQ(1, raw.module());
  EXPECT_EQ(18, raw.code());
  EXPECT_STREQ("Failed to load RAW data.", raw.text());
}

}  // namespace
