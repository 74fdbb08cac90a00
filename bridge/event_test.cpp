/*
 * Checks the link's wire format through whole strings: encoded events are compared byte for byte,
 * so key order and spacing count as well as values. The decoding tests go the other way, from
 * literal lines to records, and cover text that must survive unchanged, loose input and input that
 * must be refused. The shortcut test covers splitting, joining and the JSON form of a menu item.
 */
#include "bridge/event.h"

#include <gtest/gtest.h>

#include "bridge/link.h"

namespace bridge {
namespace {

// A failed encode is reported here but does not stop the test; the empty string returned then
// fails the caller's comparison too.
std::string Line(const Event& e) {
  auto r = MarshalEvent(e);
  EXPECT_TRUE(r.has_value());
  return r.value_or("");
}

TEST(EventWire, OmitRules) {
  struct Case {
    const char* what;
    Event e;
    const char* want;
  };
  // Starts each row from an event named "n", so whatever follows the name in the expected text
  // comes from the row's own change.
  auto with = [](auto f) {
    Event e;
    e.name = "n";
    f(e);
    return e;
  };
  const Case cases[] = {
      {"bare name", with([](Event&) {}), R"({"name":"n"})"},
      {"empty name is always written", Event{}, R"({"name":""})"},
      {"false optional bool is written",
       with([](Event& e) { e.windowOptions = WindowOptions{}, e.windowOptions->show = false; }),
       R"({"name":"n","windowOptions":{"show":false}})"},
      {"zero optional integers are written", with([](Event& e) {
         // These fields are optionals, so a set 0 is written; compare the move options below,
         // where a plain 0 is left out.
         e.windowOptions = WindowOptions{}, e.windowOptions->x = 0, e.windowOptions->y = 0;
       }),
       R"({"name":"n","windowOptions":{"x":0,"y":0}})"},
      {"ignore only when true", with([](Event& e) { e.ignore = false; }), R"({"name":"n"})"},
      {"ignore true", with([](Event& e) { e.ignore = true; }), R"({"name":"n","ignore":true})"},
      {"zero move options are absent", with([](Event& e) {
         // Only moveByX differs from 0, so it is the single key left in the object.
         e.windowMoveRightOptions = WindowMoveOptions{-1, 0, 0, 0};
       }),
       R"({"name":"n","windowMoveRightOptions":{"moveByX":-1}})"},
      {"supported null when unset", with([](Event& e) { e.supported = Supported{}; }),
       R"({"name":"n","supported":{"notification":null}})"},
      {"menu ids always, empty items absent", with([](Event& e) { e.menu = EventMenu{}; }),
       R"({"name":"n","menu":{"id":"","rootId":""}})"},
      {"plain texts of notifications", with([](Event& e) {
         e.notificationOptions = NotificationOptions{}, e.notificationOptions->title = "t";
       }),
       R"({"name":"n","notificationOptions":{"title":"t"}})"},
      {"key order follows the record", with([](Event& e) {
         // Fields are set out of order on purpose: the output must follow the record, not the
         // assignments. The rectangle fills x, y, height, width, so 3 is the height.
         e.targetID = "1", e.url = "u", e.callbackId = "c", e.bounds = RectangleOptions{1, 2, 3, 4};
       }),
       R"({"name":"n","targetID":"1","bounds":{"x":1,"y":2,"height":3,"width":4},"callbackId":"c","url":"u"})"},
      {"empty font map absent", with([](Event& e) {
         e.windowOptions = WindowOptions{};
         e.windowOptions->webPreferences = WebPreferences{};
         // The font map is set but empty, so it is left out, while webPreferences itself is a set
         // optional and stays as {}.
         e.windowOptions->webPreferences->defaultFontFamily = nlohmann::json::object();
       }),
       R"({"name":"n","windowOptions":{"webPreferences":{}}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(Line(c.e), c.want) << c.what;
}

TEST(EventWire, MessageAndExtKeepTheirBytes) {
  // Parsing and dumping again would change this text: keys would be sorted, 1.50 would become 1.5
  // and the spaces would go. The key "x" has no field, so it is missing when the event is encoded
  // again.
  const std::string line =
      R"({"name":"window.event.message","targetID":"1","message":{"b": 1,  "a":[1.50,"\u00e9"]},"ext":  [ 1,2 ] ,"x":3})";
  auto e = UnmarshalEvent(line);
  ASSERT_TRUE(e.has_value()) << e.error().Text();
  ASSERT_TRUE(e->message.has_value());
  EXPECT_EQ(e->message->MarshalJSON(), R"({"b": 1,  "a":[1.50,"\u00e9"]})");
  // Spaces around the value are not part of it, but those inside the brackets are kept.
  EXPECT_EQ(e->ext.text, "[ 1,2 ]");
  EXPECT_EQ(
      Line(*e),
      R"({"name":"window.event.message","targetID":"1","message":{"b": 1,  "a":[1.50,"\u00e9"]},"ext":[ 1,2 ]})");

  struct Rec {
    int b;
  };
  nlohmann::json j;
  ASSERT_TRUE(e->message->Unmarshal(j).has_value());
  EXPECT_EQ(j["b"], 1);
  int wrong = 0;
  // The message is an object, so reading it as an int throws inside Unmarshal and comes back as a
  // failed status.
  EXPECT_FALSE(e->message->Unmarshal(wrong).has_value());
  nlohmann::json mine;
  // The JSON is valid, yet decoding is refused because Of marks the message as not received.
  auto made = EventMessage::Of({{"a", 1}}).Unmarshal(mine);
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error().Text(), "event message should []byte");
}

TEST(EventWire, ReadsLooseInput) {
  auto empty = UnmarshalEvent("{}");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->name, "");
  EXPECT_FALSE(UnmarshalEvent("").has_value());
  EXPECT_FALSE(UnmarshalEvent("[1]").has_value());
  // Balanced brackets, so depth is the only reason to refuse the line. They sit under a key the
  // record does not have, which shows that the limit covers ignored values too.
  const std::string deep = std::string(300000, '[') + std::string(300000, ']');
  auto nested = UnmarshalEvent(R"({"name":"x","session":)" + deep + "}");
  ASSERT_FALSE(nested.has_value());
  EXPECT_EQ(nested.error().Text(), "json: nested deeper than 512 levels");
  auto e = UnmarshalEvent(
      R"({"name":"x","unknown":{"deep":[1]},"displays":{"all":[{"id":7,"size":{"width":5}}]}})");
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->displays->all.at(0).id, 7);
  EXPECT_EQ(e->displays->all.at(0).size->width, 5);
  EXPECT_FALSE(e->message.has_value());
}

TEST(Accelerator, SplitAndJoin) {
  struct Case {
    const char* text;
    std::vector<std::string> keys;
  };
  // Splitting gives one piece more than there are plus signs: "+" becomes two empty keys and
  // "a++b" has an empty one in the middle. Keeping the empty pieces is what lets the join restore
  // the text exactly.
  for (const Case& c : {Case{"Control+d+m", {"Control", "d", "m"}}, Case{"a++b", {"a", "", "b"}},
                        Case{"x", {"x"}}, Case{"+", {"", ""}}}) {
    EXPECT_EQ(ParseAccelerator(c.text).keys, c.keys) << c.text;
    EXPECT_EQ(JoinAccelerator(Accelerator{c.keys}), c.text);
  }
  MenuItemOptions o;
  o.accelerator = Accelerator{{"Control", "d", "s"}};
  o.type = MenuItemTypeCheckbox;
  nlohmann::ordered_json j = o;
  EXPECT_EQ(j.dump(), R"({"accelerator":"Control+d+s","type":"checkbox"})");
}

}  // namespace
}  // namespace bridge
