#include "core/pos/config/config.h"

#include <gtest/gtest.h>

namespace pos::core::config {
namespace {

TEST(ParseConf, FullFileIsTaken) {
  Config c = ParseConf(R"(
debug: true
cancelActive: true
verifyCert: false
proxyCaFile: /etc/corvane/proxy-ca.pem
logger:
  level: WARN
  hideCaller: true
  enableConsole: true
  file:
    dir: logs
    name: pos.log
    maxSize: 5
    maxBackup: 3
    maxAge: 7
    compress: true
  encoderConfig:
    messageKey: message
    timeEncoder:
      layout: "%H:%M"
)");
  EXPECT_TRUE(c.debug);
  EXPECT_TRUE(c.cancelActive);
  EXPECT_FALSE(c.verifyCert);
  EXPECT_EQ(c.proxyCaFile, "/etc/corvane/proxy-ca.pem");
  EXPECT_TRUE(ParseConf("").verifyCert);  // checks stay on unless the file turns them off
  EXPECT_EQ(c.logger.level, "WARN");
  EXPECT_TRUE(c.logger.hideCaller);
  EXPECT_TRUE(c.logger.enableConsole);
  EXPECT_EQ(c.logger.file.dir, "logs");
  EXPECT_EQ(c.logger.file.name, "pos.log");
  EXPECT_EQ(c.logger.file.maxSize, 5);
  EXPECT_EQ(c.logger.file.maxBackup, 3);
  EXPECT_EQ(c.logger.file.maxAge, 7);
  EXPECT_TRUE(c.logger.file.compress);
  ASSERT_TRUE(c.logger.encoderConfig.has_value());
  EXPECT_EQ(c.logger.encoderConfig->messageKey, "message");
  EXPECT_EQ(c.logger.encoderConfig->levelKey, "");  // the given settings replace the defaults
  EXPECT_EQ(c.logger.encoderConfig->timeLayout, "%H:%M");
}

TEST(ParseConf, LenientDecoding) {
  struct Case {
    const char* text;
    bool cancel;
    int64_t max_size;
    const char* level;
  };
  for (const Case& c : {
           Case{"", false, 0, ""},
           Case{"{{not yaml", false, 0, ""},
           Case{"- a list", false, 0, ""},
           Case{"cancelActive: yes-please\nlogger: {level: info}", false, 0, "info"},
           Case{"cancelActive: true\nlogger: {file: {maxSize: big, maxAge: 2}}", true, 0, ""},
           Case{"unknown: 1\nlogger: {file: {maxSize: 7}, level: [x]}", false, 7, ""},
           Case{"logger: 5\ncancelActive: true", true, 0, ""},
       }) {
    Config got = ParseConf(c.text);
    EXPECT_EQ(got.cancelActive, c.cancel) << c.text;
    EXPECT_EQ(got.logger.file.maxSize, c.max_size) << c.text;
    EXPECT_EQ(got.logger.level, c.level) << c.text;
    EXPECT_FALSE(got.logger.encoderConfig.has_value()) << c.text;
  }
}

}  // namespace
}  // namespace pos::core::config
