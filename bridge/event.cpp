/*
 * Turns events and their option records into JSON and back. Each record has one Visit template
 * that pairs keys with fields; Out writes through it and In reads through it, so both directions
 * share one list. VisitEvent does the same for the event itself, with LineOut building the text by
 * hand and EventIn taking message and ext as raw spans of the input. Present decides which values
 * are left out, and the Always and Nullable wrappers override it for single fields.
 */
#include "bridge/event.h"

#include <fmt/format.h>

#include <map>

#include "pkg/base/coding/json_depth.h"

namespace bridge {
namespace {

using OJ = nlohmann::ordered_json;
using J = nlohmann::json;

// Marks a text key that is written even when empty.
struct Always {
  // A reference, so that the same wrapper serves reading too.
  std::string& v;
};
// Marks an optional that is written as null when unset.
template <class T>
struct Nullable {
  std::optional<T>& v;
};

// Type tests for the compile-time branches below: the general template answers false, the
// specialization true.
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

// Compact output. Invalid UTF-8 becomes the replacement character, where the default handler would
// throw.
std::string Dump(const OJ& j) { return j.dump(-1, ' ', false, OJ::error_handler_t::replace); }

// Tells whether a value is written under the omit rules, by its type.
template <class T>
bool Present(const T& v) {
  if constexpr (IsOptional<T>::value) {
    // Only being set counts: an optional that holds 0, false or "" is written, while a plain field
    // with that value is left out.
    return v.has_value();
  } else if constexpr (std::is_same_v<T, std::string>) {
    return !v.empty();
  } else if constexpr (std::is_same_v<T, int64_t>) {
    return v != 0;
  } else if constexpr (std::is_same_v<T, bool>) {
    return v;
  } else if constexpr (IsVector<T>::value) {
    return !v.empty();
  } else if constexpr (std::is_same_v<T, J>) {
    // nlohmann calls null, [] and {} empty but no scalar, so a 0 or false held here is still
    // written.
    return !v.is_null() && !v.empty();
  } else if constexpr (std::is_same_v<T, std::shared_ptr<EventSubMenu>>) {
    return v != nullptr;
  } else {
    // Depends on T, so it fires just when a field of a type without a rule is visited, and not for
    // the template as such.
    static_assert(sizeof(T) == 0, "no omit rule for this type");
  }
}

// Call it only after Present has said yes: the optional and the pointer are dereferenced
// unchecked.
template <class T>
OJ ToOJ(const T& v) {
  if constexpr (IsOptional<T>::value) {
    return OJ(*v);
  } else if constexpr (std::is_same_v<T, std::shared_ptr<EventSubMenu>>) {
    return OJ(*v);
  } else if constexpr (std::is_same_v<T, J>) {
    // The two JSON types store objects differently, so the value goes through text. J keeps its
    // keys sorted, and they come out in that order.
    return OJ::parse(v.dump());
  } else {
    return OJ(v);
  }
}

// Writes the fields of a record into a JSON object.
struct Out {
  OJ& j;
  template <class T>
  void operator()(const char* k, T& v) {
    if (Present(v)) j[k] = ToOJ(v);
  }
  // A wrapper is passed as a temporary, which cannot bind to the T& of the general overload, so
  // the call lands here and skips Present.
  void operator()(const char* k, Always a) { j[k] = a.v; }
  template <class T>
  void operator()(const char* k, Nullable<T> n) {
    j[k] = n.v ? OJ(*n.v) : OJ(nullptr);
  }
};

template <class T>
void ReadValue(const J& src, T& v) {
  if constexpr (IsOptional<T>::value) {
    // Decodes into a fresh value first, so the optional stays untouched if that throws. A key
    // holding 0 gives a set optional of 0, not an unset one.
    typename T::value_type x{};
    ReadValue(src, x);
    v = std::move(x);
  } else if constexpr (std::is_same_v<T, std::shared_ptr<EventSubMenu>>) {
    // Submenus hold items that may hold submenus, so this recurses as deep as the JSON nests.
    v = std::make_shared<EventSubMenu>(src.get<EventSubMenu>());
  } else if constexpr (std::is_same_v<T, J>) {
    v = src;
  } else {
    // Throws on a mismatch such as text for a number; UnmarshalEvent turns that into a failure.
    v = src.get<T>();
  }
}

// Reads the fields of a record from a JSON object; absent and null keys leave the field alone.
struct In {
  const J& j;
  template <class T>
  void operator()(const char* k, T& v) {
    auto it = j.find(k);
    if (it == j.end() || it->is_null()) return;
    ReadValue(*it, v);
  }
  void operator()(const char* k, Always a) { (*this)(k, a.v); }
  template <class T>
  void operator()(const char* k, Nullable<T> n) {
    (*this)(k, n.v);
  }
};

// The order of the calls is the order of the keys written, since ordered_json keeps insertion
// order. The strings are what the other side sees, so renaming one changes the protocol, while a
// field without a line here is lost in both directions.
template <class V>
void Visit(V& v, PositionOptions& r) {
  v("x", r.x);
  v("y", r.y);
}
template <class V>
void Visit(V& v, SizeOptions& r) {
  v("height", r.height);
  v("width", r.width);
}
template <class V>
void Visit(V& v, RectangleOptions& r) {
  v("x", r.x);
  v("y", r.y);
  v("height", r.height);
  v("width", r.width);
}
template <class V>
void Visit(V& v, AutoResizeOptions& r) {
  v("height", r.height);
  v("width", r.width);
}
template <class V>
void Visit(V& v, EventAuthInfo& r) {
  v("host", r.host);
  v("isProxy", r.isProxy);
  v("port", r.port);
  v("realm", r.realm);
  v("scheme", r.scheme);
}
template <class V>
void Visit(V& v, EventRequest& r) {
  v("method", r.method);
  v("referrer", r.referrer);
  v("url", r.url);
}
template <class V>
void Visit(V& v, DisplayOptions& r) {
  v("bounds", r.bounds);
  v("id", r.id);
  v("rotation", r.rotation);
  v("scaleFactor", r.scaleFactor);
  v("size", r.size);
  v("touchSupport", r.touchSupport);
  v("workArea", r.workArea);
  v("workAreaSize", r.workAreaSize);
}
template <class V>
void Visit(V& v, EventDisplays& r) {
  v("all", r.all);
  v("primary", r.primary);
}
// The conversion pair for MenuItemOptions, defined further down, binds to this overload.
template <class V>
void Visit(V& v, MenuItemFields& r) {
  v("accelerator", r.accelerator);
  v("checked", r.checked);
  v("enabled", r.enabled);
  v("icon", r.icon);
  v("label", r.label);
  v("position", r.position);
  v("role", r.role);
  v("sublabel", r.sublabel);
  v("type", r.type);
  v("visible", r.visible);
}
template <class V>
void Visit(V& v, EventSubMenu& r) {
  // Both ids are written even when empty, so a submenu with no ids and no items becomes
  // {"id":"","rootId":""}.
  v("id", Always{r.id});
  v("items", r.items);
  v("rootId", Always{r.rootId});
}
template <class V>
void Visit(V& v, EventMenuItem& r) {
  v("id", Always{r.id});
  v("options", r.options);
  v("rootId", Always{r.rootId});
  v("submenu", r.submenu);
}
template <class V>
void Visit(V& v, MenuPopupOptions& r) {
  v("x", r.x);
  v("y", r.y);
  v("positioningItem", r.positioningItem);
}
template <class V>
void Visit(V& v, NotificationOptions& r) {
  v("body", r.body);
  v("hasReply", r.hasReply);
  v("icon", r.icon);
  v("replyPlaceholder", r.replyPlaceholder);
  v("silent", r.silent);
  v("sound", r.sound);
  v("subtitle", r.subtitle);
  v("title", r.title);
}
template <class V>
void Visit(V& v, Supported& r) {
  // Unset is written as {"notification":null}, and reading that null leaves it unset again, so the
  // third state survives the trip.
  v("notification", Nullable<bool>{r.notification});
}
template <class V>
void Visit(V& v, TrayOptions& r) {
  v("image", r.image);
  v("tooltip", r.tooltip);
}
template <class V>
void Visit(V& v, WindowMoveOptions& r) {
  v("moveByX", r.moveByX);
  v("moveByY", r.moveByY);
  v("px", r.px);
  v("py", r.py);
}
template <class V>
void Visit(V& v, WebPreferences& r) {
  v("allowRunningInsecureContent", r.allowRunningInsecureContent);
  v("backgroundThrottling", r.backgroundThrottling);
  v("blinkFeatures", r.blinkFeatures);
  v("contextIsolation", r.contextIsolation);
  v("defaultEncoding", r.defaultEncoding);
  v("defaultFontFamily", r.defaultFontFamily);
  v("defaultFontSize", r.defaultFontSize);
  v("defaultMonospaceFontSize", r.defaultMonospaceFontSize);
  v("devTools", r.devTools);
  v("disableBlinkFeatures", r.disableBlinkFeatures);
  v("experimentalCanvasFeatures", r.experimentalCanvasFeatures);
  v("experimentalFeatures", r.experimentalFeatures);
  v("images", r.images);
  v("javascript", r.javascript);
  v("minimumFontSize", r.minimumFontSize);
  v("nodeIntegration", r.nodeIntegration);
  v("nodeIntegrationInWorker", r.nodeIntegrationInWorker);
  v("offscreen", r.offscreen);
  v("partition", r.partition);
  v("plugins", r.plugins);
  v("preload", r.preload);
  v("sandbox", r.sandbox);
  v("scrollBounce", r.scrollBounce);
  v("session", r.session);
  v("textAreasAreResizable", r.textAreasAreResizable);
  v("webaudio", r.webaudio);
  v("webgl", r.webgl);
  v("webSecurity", r.webSecurity);
  v("webviewTag", r.webviewTag);
  v("zoomFactor", r.zoomFactor);
}
template <class V>
void Visit(V& v, WindowAppDetails& r) {
  v("appId", r.appId);
  v("appIconPath", r.appIconPath);
  v("relaunchCommand", r.relaunchCommand);
  v("appIconIndex", r.appIconIndex);
  v("relaunchDisplayName", r.relaunchDisplayName);
}
template <class V>
void Visit(V& v, MessageBoxOptions& r) {
  v("buttons", r.buttons);
  v("cancelId", r.cancelId);
  v("checkboxChecked", r.checkboxChecked);
  v("checkboxLabel", r.checkboxLabel);
  v("confirmId", r.confirmId);
  v("defaultId", r.defaultId);
  v("detail", r.detail);
  v("icon", r.icon);
  v("message", r.message);
  v("noLink", r.noLink);
  v("title", r.title);
  v("type", r.type);
}
template <class V>
void Visit(V& v, WindowCustomOptions& r) {
  v("hideOnClose", r.hideOnClose);
  v("messageBoxOnClose", r.messageBoxOnClose);
  v("minimizeOnClose", r.minimizeOnClose);
  v("script", r.script);
}
template <class V>
void Visit(V& v, WindowLoadOptions& r) {
  v("extraHeaders", r.extraHeaders);
  v("httpReferrer", r.httpReferrer);
  v("userAgent", r.userAgent);
}
template <class V>
void Visit(V& v, WindowProxyOptions& r) {
  v("proxyBypassRules", r.proxyBypassRules);
  v("pacScript", r.pacScript);
  v("proxyRules", r.proxyRules);
}
template <class V>
void Visit(V& v, WindowOptions& r) {
  v("acceptFirstMouse", r.acceptFirstMouse);
  v("alwaysOnTop", r.alwaysOnTop);
  v("autoHideMenuBar", r.autoHideMenuBar);
  v("backgroundColor", r.backgroundColor);
  v("center", r.center);
  v("closable", r.closable);
  v("disableAutoHideCursor", r.disableAutoHideCursor);
  v("enableLargerThanScreen", r.enableLargerThanScreen);
  v("focusable", r.focusable);
  v("frame", r.frame);
  v("fullscreen", r.fullscreen);
  v("fullscreenable", r.fullscreenable);
  v("hasShadow", r.hasShadow);
  v("height", r.height);
  v("icon", r.icon);
  v("kiosk", r.kiosk);
  v("maxHeight", r.maxHeight);
  v("maximizable", r.maximizable);
  v("maximized", r.maximized);
  v("maxWidth", r.maxWidth);
  v("minHeight", r.minHeight);
  v("minimizable", r.minimizable);
  v("minWidth", r.minWidth);
  v("minimized", r.minimized);
  v("modal", r.modal);
  v("movable", r.movable);
  v("resizable", r.resizable);
  v("show", r.show);
  v("skipTaskbar", r.skipTaskbar);
  v("title", r.title);
  v("titleBarStyle", r.titleBarStyle);
  v("transparent", r.transparent);
  v("useContentSize", r.useContentSize);
  v("webPreferences", r.webPreferences);
  v("width", r.width);
  v("x", r.x);
  v("y", r.y);
  v("browserView", r.browserView);
  v("parentID", r.parentID);
  v("appDetails", r.appDetails);
  v("custom", r.custom);
  v("load", r.load);
  v("proxy", r.proxy);
}

// The raw JSON spans of the top-level keys of an object that nlohmann already accepted.
class Spans {
 public:
  explicit Spans(std::string_view s) : s_(s) {}
  // Walks the object once and maps each decoded key to the exact text of its value: {"a":
  // [1,{"b":2}] ,"c":3} gives a as [1,{"b":2}] and c as 3. The views point into the scanned text,
  // which must outlive them. The position is never reset, so one Spans serves one scan.
  std::map<std::string, std::string_view> Scan() {
    std::map<std::string, std::string_view> out;
    Ws();
    if (!Eat('{')) return out;
    while (true) {
      Ws();
      // True at the closing brace of an empty object.
      if (Peek() != '"') break;
      size_t ks = i_;
      SkipString();
      std::string key = J::parse(s_.substr(ks, i_ - ks)).get<std::string>();
      Ws();
      if (!Eat(':')) break;
      Ws();
      size_t vs = i_;
      SkipValue();
      // A repeated key keeps its last value, which is also what nlohmann's parser does.
      out[key] = s_.substr(vs, i_ - vs);
      Ws();
      if (!Eat(',')) break;
    }
    return out;
  }

 private:
  // The zero byte stands for the end of the text and matches none of the characters looked for.
  char Peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }
  bool Eat(char c) {
    if (Peek() != c) return false;
    ++i_;
    return true;
  }
  void Ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
      ++i_;
  }
  void SkipString() {
    ++i_;
    while (i_ < s_.size() && s_[i_] != '"') i_ += (s_[i_] == '\\') ? 2 : 1;
    ++i_;
  }
  void SkipValue() {
    // Counts open brackets and stops right after the value, leaving the comma or brace behind it
    // to Scan.
    int depth = 0;
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c == '"') {
        // Strings are skipped whole, so brackets and commas inside them do not count. At depth 0
        // the string was the value itself.
        SkipString();
        if (depth == 0) return;
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') {
        // This brace closes the enclosing object, as after the 1 in {"a":1}, and is not part of
        // the value.
        if (depth == 0) return;
        if (--depth == 0) {
          ++i_;
          return;
        }
      }
      // Ends a number, true, false or null; deeper down these characters belong to the value.
      if (depth == 0 && (c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r')) return;
      ++i_;
    }
  }
  std::string_view s_;
  size_t i_ = 0;
};

// Appends `"key":value` pairs to a line.
struct LineOut {
  // Starts open; MarshalEvent adds the closing brace after the visit.
  std::string out = "{";
  void Key(const char* k) {
    // A length of 1 means just the opening brace, so the first key gets no comma.
    if (out.size() > 1) out += ',';
    out += Dump(OJ(k));
    out += ':';
  }
  template <class T>
  void operator()(const char* k, T& v) {
    if (!Present(v)) return;
    Key(k);
    out += Dump(ToOJ(v));
  }
  void operator()(const char* k, Always a) {
    Key(k);
    out += Dump(OJ(a.v));
  }
  // This overload and the next win over the template on an equal match, which keeps the two raw
  // types away from Present and its assertion.
  void operator()(const char* k, std::optional<EventMessage>& m) {
    if (!m) return;
    Key(k);
    // Without the null, an empty text would leave the key with no value and break the line.
    out += m->MarshalJSON().empty() ? "null" : m->MarshalJSON();
  }
  void operator()(const char* k, RawJson& r) {
    if (r.text.empty()) return;
    Key(k);
    // Goes out unchecked, so the text must already be one complete JSON value.
    out += r.text;
  }
};

// Reads an event, taking "message" and "ext" from the raw spans.
struct EventIn {
  In in;
  // Borrowed from the caller. The views point into the input line, so the text is copied into
  // strings below.
  std::map<std::string, std::string_view>* spans;
  template <class T>
  void operator()(const char* k, T& v) {
    in(k, v);
  }
  void operator()(const char* k, Always a) { in(k, a.v); }
  void operator()(const char* k, std::optional<EventMessage>& m) {
    auto it = spans->find(k);
    // A null message is not skipped as other null fields are: Received gets the text "null", so
    // the message is set.
    if (it != spans->end()) m = EventMessage::Received(std::string(it->second));
  }
  void operator()(const char* k, RawJson& r) {
    auto it = spans->find(k);
    // A null ext counts as absent and leaves the text empty, and LineOut then writes no key for
    // it.
    if (it != spans->end() && it->second != "null") r.text = std::string(it->second);
  }
};

template <class V>
void VisitEvent(V& v, Event& e) {
  // The one field that is written even when empty; with nothing else present the line is
  // {"name":""}.
  v("name", Always{e.name});
  v("targetID", e.targetID);
  v("authInfo", e.authInfo);
  v("badge", e.badge);
  v("bounceType", e.bounceType);
  v("bounds", e.bounds);
  v("autoResizeOptions", e.autoResizeOptions);
  v("callbackId", e.callbackId);
  v("code", e.code);
  v("displays", e.displays);
  v("filePath", e.filePath);
  v("id", e.id);
  v("image", e.image);
  v("index", e.index);
  v("menu", e.menu);
  v("menuItem", e.menuItem);
  v("menuItemOptions", e.menuItemOptions);
  v("menuItemPosition", e.menuItemPosition);
  v("menuPopupOptions", e.menuPopupOptions);
  // With LineOut and EventIn, this field and ext pick the raw overloads instead of the template.
  v("message", e.message);
  v("notificationOptions", e.notificationOptions);
  v("password", e.password);
  v("reply", e.reply);
  v("request", e.request);
  v("sessionId", e.sessionId);
  v("supported", e.supported);
  v("trayOptions", e.trayOptions);
  v("url", e.url);
  v("newUrl", e.newUrl);
  v("oldUrl", e.oldUrl);
  v("username", e.username);
  v("windowId", e.windowId);
  v("windowOptions", e.windowOptions);
  v("ext", e.ext);
  v("ignore", e.ignore);
  v("windowMoveRightOptions", e.windowMoveRightOptions);
}

}  // namespace

// Defines both conversions of a record over its Visit. Writing starts from an empty object, so a
// record with no field present gives {} and not null; the const_cast is needed because Visit is
// shared with the reader, and Out changes nothing. Reading refuses anything but an object: find()
// on a number matches no key, so the record would silently keep its defaults.
#define BRIDGE_JSON_DEF(T)                                                                         \
  void to_json(nlohmann::ordered_json& j, const T& r) {                                            \
    j = OJ::object();                                                                              \
    Out o{j};                                                                                      \
    Visit(o, const_cast<T&>(r));                                                                   \
  }                                                                                                \
  void from_json(const nlohmann::json& j, T& r) {                                                  \
    if (!j.is_object())                                                                            \
      throw std::invalid_argument(fmt::format("cannot decode a JSON {} into " #T, j.type_name())); \
    In i{j};                                                                                       \
    Visit(i, r);                                                                                   \
  }
// nlohmann finds these pairs by the record's namespace, which is how ToOJ and ReadValue reach
// records nested in others.
BRIDGE_JSON_DEF(PositionOptions)
BRIDGE_JSON_DEF(SizeOptions)
BRIDGE_JSON_DEF(RectangleOptions)
BRIDGE_JSON_DEF(AutoResizeOptions)
BRIDGE_JSON_DEF(EventAuthInfo)
BRIDGE_JSON_DEF(EventRequest)
BRIDGE_JSON_DEF(DisplayOptions)
BRIDGE_JSON_DEF(EventDisplays)
BRIDGE_JSON_DEF(MenuItemOptions)
BRIDGE_JSON_DEF(EventSubMenu)
BRIDGE_JSON_DEF(EventMenuItem)
BRIDGE_JSON_DEF(MenuPopupOptions)
BRIDGE_JSON_DEF(NotificationOptions)
BRIDGE_JSON_DEF(Supported)
BRIDGE_JSON_DEF(TrayOptions)
BRIDGE_JSON_DEF(WindowMoveOptions)
BRIDGE_JSON_DEF(WebPreferences)
BRIDGE_JSON_DEF(WindowAppDetails)
BRIDGE_JSON_DEF(MessageBoxOptions)
BRIDGE_JSON_DEF(WindowCustomOptions)
BRIDGE_JSON_DEF(WindowLoadOptions)
BRIDGE_JSON_DEF(WindowProxyOptions)
BRIDGE_JSON_DEF(WindowOptions)
#undef BRIDGE_JSON_DEF

std::map<std::string, std::string_view> TopLevelJsonSpans(std::string_view object) {
  try {
    // Spans relies on well-formed input, so the text is parsed first. Broken text and non-objects
    // such as [1] both give an empty map. The views returned point into `object`.
    if (!J::parse(object).is_object()) return {};
    return Spans(object).Scan();
  } catch (const std::exception&) {
    return {};
  }
}

// Splits at each plus sign and keeps empty parts, so joining restores the text exactly: "Ctrl+A"
// gives Ctrl and A, "Ctrl++" gives Ctrl and two empty keys, and "" gives one empty key.
Accelerator ParseAccelerator(std::string_view text) {
  Accelerator a;
  size_t start = 0;
  while (true) {
    size_t p = text.find('+', start);
    // On the last part p is npos, and as a length that takes the rest of the text.
    a.keys.emplace_back(text.substr(start, p == std::string_view::npos ? p : p - start));
    if (p == std::string_view::npos) break;
    start = p + 1;
  }
  return a;
}

std::string JoinAccelerator(const Accelerator& acc) {
  std::string out;
  for (size_t i = 0; i < acc.keys.size(); ++i) {
    if (i) out += '+';
    out += acc.keys[i];
  }
  return out;
}

// On the wire an accelerator is a single string, not an object; reading anything but a string
// throws.
void to_json(nlohmann::ordered_json& j, const Accelerator& r) { j = JoinAccelerator(r); }
void from_json(const nlohmann::json& j, Accelerator& r) {
  r = ParseAccelerator(j.get<std::string>());
}

pos::Result<std::string> MarshalEvent(const Event& e) {
  try {
    LineOut o;
    // VisitEvent takes a mutable event because the reader fills one through it; LineOut just
    // reads. No line break is added to the result.
    VisitEvent(o, const_cast<Event&>(e));
    o.out += '}';
    return o.out;
  } catch (const std::exception& ex) {
    return pos::Fail(fmt::format("marshaling {{name:{} targetID:{}}} failed: {}", e.name,
                                 e.targetID, ex.what()));
  }
}

pos::Result<Event> UnmarshalEvent(std::string_view line) {
  // Bounds page messages too: they travel inside the line.
  if (auto st = pos::coding::CheckNesting(line); !st) return pos::Fail(st.error());
  try {
    J j = J::parse(line);
    // Valid JSON such as [] or 3 has no keys to find, so without this check it would pass as a
    // default event.
    if (!j.is_object()) {
      return pos::Fail(fmt::format("cannot decode a JSON {} into an event", j.type_name()));
    }
    // The parse above has vouched for the syntax that the span walk depends on.
    auto spans = Spans(line).Scan();
    Event e;
    EventIn in{In{j}, &spans};
    // Keys that VisitEvent does not name are ignored.
    VisitEvent(in, e);
    return e;
  } catch (const std::exception& ex) {
    // Syntax errors and wrongly typed fields both end here, and the partly filled event is
    // dropped.
    return pos::Fail(ex.what());
  }
}

}  // namespace bridge
