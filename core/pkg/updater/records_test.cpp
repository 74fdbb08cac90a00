/*
 * Pins down the JSON forms of the records and the rules of the two version helpers. The encoders
 * are compared with complete texts, so a changed key order or an added key fails here. The bundle
 * status is also sent through encoder and decoder and compared as a record. The expected texts are
 * a contract with whoever reads them: change them only along with the readers.
 */
#include "core/pkg/updater/records.h"

#include <gtest/gtest.h>

namespace pos::updater {
namespace {

TEST(VersionGreater, ComparesTextByteByByte) {
  struct Case {
    const char* a;
    const char* b;
    bool want;
  };
  // Each unequal pair of numbers shows text order: "10" is below "9" but above its own beginning
  // "1". The byte 0xC3 is 195 and so above 'z' at 122; compared as signed char it would be
  // negative and lose.
  for (const Case& c :
       {Case{"8", "7", true}, Case{"10", "9", false}, Case{"9", "10", true}, Case{"10", "1", true},
        Case{"1", "10", false}, Case{"2", "1", true}, Case{"1", "1", false}, Case{"1", "", true},
        Case{"", "", false}, Case{"\xC3", "z", true}}) {
    EXPECT_EQ(VersionGreater(c.a, c.b), c.want) << c.a << " vs " << c.b;
  }
}

TEST(SplitReleaseVersion, NeedsFourFieldsAndIgnoresMore) {
  EXPECT_FALSE(SplitReleaseVersion("5.3.2"));
  EXPECT_FALSE(SplitReleaseVersion(""));
  auto four = SplitReleaseVersion("5.3.1.8");
  ASSERT_TRUE(four);
  EXPECT_EQ((*four)[0], "5");
  EXPECT_EQ((*four)[3], "8");
  auto more = SplitReleaseVersion("5.3.1.10.77");
  ASSERT_TRUE(more);
  EXPECT_EQ((*more)[3], "10");
  auto empty_last = SplitReleaseVersion("5.3.1.");
  ASSERT_TRUE(empty_last);
  EXPECT_EQ((*empty_last)[3], "");
}

TEST(DecodeStatus, ReadsKeysLenientlyAndRefusesWrongTypes) {
  // "NAME" and "PosPageSha256" differ from the field keys in letter case only, and "other" matches
  // none.
  auto s = DecodeStatus(R"({"NAME":"pos","version":"5.3.1.8","size":1024,"descriptions":["a","b"],)"
                        R"("posPageUrl":"https://h/b.tar.gz","PosPageSha256":"ab","other":1})");
  ASSERT_TRUE(s) << s.error().Text();
  EXPECT_EQ(s->Name, "pos");
  EXPECT_EQ(s->Version, "5.3.1.8");
  EXPECT_EQ(s->Size, 1024);
  ASSERT_TRUE(s->Descriptions);
  EXPECT_EQ(s->Descriptions->size(), 2u);
  EXPECT_EQ(s->PosPageSha256, "ab");

  auto absent = DecodeStatus(R"({"version":"1.2.3.4","descriptions":null})");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->Descriptions);

  // A number in quotes is not converted, nor is a number taken for a text.
  EXPECT_FALSE(DecodeStatus(R"({"size":"1024"})"));
  EXPECT_FALSE(DecodeStatus(R"({"version":5})"));
  EXPECT_FALSE(DecodeStatus("<html>"));
}

TEST(UpdateResp, EncodesInOrderWithNullDescriptions) {
  UpdateResp bundle;
  bundle.level = 1;
  bundle.release_date = "d";
  bundle.version = "5.3.1.8";
  EXPECT_EQ(EncodeUpdateResp(bundle),
            R"({"level":1,"release_date":"d","descriptions":null,"version":"5.3.1.8"})");
  UpdateResp main;
  main.level = 2;
  main.descriptions = std::vector<std::string>{"x"};
  EXPECT_EQ(EncodeUpdateResp(main),
            R"({"level":2,"release_date":"","descriptions":["x"],"version":""})");
}

TEST(ResourceStatus, EncodesCompactlyLeavingEmptyKeysOut) {
  ResourceStatus s;
  s.now.version = "8";
  s.now.url = "u";
  s.now.sha256 = "h";
  // `back` has no version yet, so its key is missing, while the untouched `ready` still appears as
  // {}.
  EXPECT_EQ(EncodeResourceStatus(s),
            R"({"ready":{},"now":{"version":"8","url":"u","sha256":"h"}})");
  auto back = DecodeResourceStatus(EncodeResourceStatus(s));
  ASSERT_TRUE(back);
  // The comparison takes in every field, so keys left out of the text must come back as defaults.
  EXPECT_EQ(back->now, s.now);
  EXPECT_FALSE(DecodeResourceStatus(R"({"ready":[]})"));

  // The record of a prepared bundle (entry count, manifest) comes last, the previous bundle after
  // the one in use, and both survive the round trip.
  s.ready.version = "9";
  s.ready.releaseDate = "d";
  s.ready.entries = 40004;
  s.ready.manifest = "m9";
  // A version is enough to make "back" appear, with just that one key inside.
  s.back.version = "7";
  EXPECT_EQ(EncodeResourceStatus(s),
            R"({"ready":{"version":"9","releaseDate":"d","entries":40004,"manifest":"m9"},)"
            R"("now":{"version":"8","url":"u","sha256":"h"},"back":{"version":"7"}})");
  back = DecodeResourceStatus(EncodeResourceStatus(s));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->ready, s.ready);
  EXPECT_EQ(back->back, s.back);
  // The wrong type sits one level down, so the error has to pass from the bundle's reader up
  // through the outer object.
  EXPECT_FALSE(DecodeResourceStatus(R"({"ready":{"version":"9","entries":"61"}})"));
}

}  // namespace
}  // namespace pos::updater
