// The wire record of the runtime link: one `Event` per line, both ways, with its nested records.
//
// Omit rules follow the field types: a std::optional is written when set (also when false, 0 or
// empty); a plain std::string or int64_t is left out when empty or 0; a vector is left out when
// empty; the one plain bool ("ignore") is written only when true. Keys marked "always" below are
// written even when empty.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/event_message.h"
#include "pkg/base/error.h"

namespace bridge {

struct Event;

// A listener of the dispatcher: gets its own copy of the event; true removes it after the call.
using Listener = std::function<bool(Event)>;

struct PositionOptions {
  std::optional<int64_t> x, y;
};
struct SizeOptions {
  std::optional<int64_t> height, width;
};
// "x", "y", "height", "width" side by side in one object.
struct RectangleOptions {
  std::optional<int64_t> x, y, height, width;
};
struct AutoResizeOptions {
  std::optional<bool> height, width;
};
struct EventAuthInfo {
  std::string host;
  std::optional<bool> isProxy;
  std::optional<int64_t> port;
  std::string realm, scheme;
};
struct EventRequest {
  std::string method, referrer, url;
};
struct DisplayOptions {
  std::optional<RectangleOptions> bounds;
  std::optional<int64_t> id, rotation;
  std::optional<double> scaleFactor;
  std::optional<SizeOptions> size;
  std::optional<std::string> touchSupport;
  std::optional<RectangleOptions> workArea;
  std::optional<SizeOptions> workAreaSize;
};
struct EventDisplays {
  std::vector<DisplayOptions> all;
  std::optional<DisplayOptions> primary;
};

// Key names of a shortcut; on the wire one string joined with "+", read back by splitting at
// every "+" (empty pieces kept).
struct Accelerator {
  std::vector<std::string> keys;
  bool operator==(const Accelerator&) const = default;
};
Accelerator ParseAccelerator(std::string_view text);
std::string JoinAccelerator(const Accelerator& acc);

// The values of a menu item that travel on the link (the keys of "menuItemOptions").
struct MenuItemFields {
  std::optional<Accelerator> accelerator;
  std::optional<bool> checked, enabled;
  std::optional<std::string> icon, label, position, role, sublabel, type;
  std::optional<bool> visible;
};
struct MenuItemOptions : MenuItemFields {
  // Never on the wire: the click listener and the sub-menu items of this item.
  Listener OnClick;
  std::vector<MenuItemOptions> SubMenu;
};

struct EventMenuItem;
struct EventSubMenu {
  std::string id;  // always
  std::vector<EventMenuItem> items;
  std::string rootId;  // always
};
using EventMenu = EventSubMenu;
struct EventMenuItem {
  std::string id;  // always
  std::optional<MenuItemOptions> options;
  std::string rootId;                     // always
  std::shared_ptr<EventSubMenu> submenu;  // absent when null
};

struct MenuPopupOptions {
  std::optional<int64_t> x, y, positioningItem;
};
struct NotificationOptions {
  std::string body;
  std::optional<bool> hasReply;
  std::string icon, replyPlaceholder;
  std::optional<bool> silent;
  std::string sound, subtitle, title;
};
// "notification" is always written, null when unset.
struct Supported {
  std::optional<bool> notification;
};
struct TrayOptions {
  std::optional<std::string> image, tooltip;
};
struct WindowMoveOptions {
  int64_t moveByX = 0, moveByY = 0, px = 0, py = 0;
};

struct WebPreferences {
  std::optional<bool> allowRunningInsecureContent, backgroundThrottling;
  std::optional<std::string> blinkFeatures;
  std::optional<bool> contextIsolation;
  std::optional<std::string> defaultEncoding;
  nlohmann::json defaultFontFamily;  // object; left out when null or empty
  std::optional<int64_t> defaultFontSize, defaultMonospaceFontSize;
  std::optional<bool> devTools;
  std::optional<std::string> disableBlinkFeatures;
  std::optional<bool> experimentalCanvasFeatures, experimentalFeatures, images, javascript;
  std::optional<int64_t> minimumFontSize;
  std::optional<bool> nodeIntegration, nodeIntegrationInWorker, offscreen;
  std::optional<std::string> partition;
  std::optional<bool> plugins;
  std::optional<std::string> preload;
  std::optional<bool> sandbox, scrollBounce;
  nlohmann::json session;  // object; left out when null or empty
  std::optional<bool> textAreasAreResizable, webaudio, webgl, webSecurity, webviewTag;
  std::optional<double> zoomFactor;
};
struct WindowAppDetails {
  std::optional<std::string> appId, appIconPath, relaunchCommand;
  std::optional<int64_t> appIconIndex;
  std::optional<std::string> relaunchDisplayName;
};
struct MessageBoxOptions {
  std::vector<std::string> buttons;
  std::optional<int64_t> cancelId;
  std::optional<bool> checkboxChecked;
  std::string checkboxLabel;
  std::optional<int64_t> confirmId, defaultId;
  std::string detail, icon, message;
  std::optional<bool> noLink;
  std::string title, type;
};
struct WindowCustomOptions {
  std::optional<bool> hideOnClose;
  std::optional<MessageBoxOptions> messageBoxOnClose;
  std::optional<bool> minimizeOnClose;
  std::string script;
};
struct WindowLoadOptions {
  std::string extraHeaders, httpReferrer, userAgent;
};
struct WindowProxyOptions {
  std::string proxyBypassRules, pacScript, proxyRules;
};
struct WindowOptions {
  std::optional<bool> acceptFirstMouse, alwaysOnTop, autoHideMenuBar;
  std::optional<std::string> backgroundColor;
  std::optional<bool> center, closable, disableAutoHideCursor, enableLargerThanScreen, focusable,
      frame, fullscreen, fullscreenable, hasShadow;
  std::optional<int64_t> height;
  std::optional<std::string> icon;
  std::optional<bool> kiosk;
  std::optional<int64_t> maxHeight;
  std::optional<bool> maximizable, maximized;
  std::optional<int64_t> maxWidth, minHeight;
  std::optional<bool> minimizable;
  std::optional<int64_t> minWidth;
  std::optional<bool> minimized, modal, movable, resizable, show, skipTaskbar;
  std::optional<std::string> title, titleBarStyle;
  std::optional<bool> transparent, useContentSize;
  std::optional<WebPreferences> webPreferences;
  std::optional<int64_t> width, x, y;
  std::optional<bool> browserView;
  std::optional<std::string> parentID;
  std::optional<WindowAppDetails> appDetails;
  std::optional<WindowCustomOptions> custom;
  std::optional<WindowLoadOptions> load;
  std::optional<WindowProxyOptions> proxy;
};

// Free-form JSON carried as raw text, byte for byte.
struct RawJson {
  std::string text;  // empty: absent
};

struct Event {
  std::string name;  // always
  std::string targetID;
  std::optional<EventAuthInfo> authInfo;
  std::string badge, bounceType;
  std::optional<RectangleOptions> bounds;
  std::optional<AutoResizeOptions> autoResizeOptions;
  std::string callbackId, code;
  std::optional<EventDisplays> displays;
  std::string filePath;
  std::optional<int64_t> id;
  std::string image;
  std::optional<int64_t> index;
  std::optional<EventMenu> menu;
  std::optional<EventMenuItem> menuItem;
  std::optional<MenuItemOptions> menuItemOptions;
  std::optional<int64_t> menuItemPosition;
  std::optional<MenuPopupOptions> menuPopupOptions;
  std::optional<EventMessage> message;
  std::optional<NotificationOptions> notificationOptions;
  std::string password, reply;
  std::optional<EventRequest> request;
  std::string sessionId;
  std::optional<Supported> supported;
  std::optional<TrayOptions> trayOptions;
  std::string url, newUrl, oldUrl, username, windowId;
  std::optional<WindowOptions> windowOptions;
  RawJson ext;
  bool ignore = false;
  std::optional<WindowMoveOptions> windowMoveRightOptions;
};

// Encodes the event as one compact JSON object (no line break inside), keys in wire order.
pos::Result<std::string> MarshalEvent(const Event& e);
// Decodes one received line; "message" and "ext" keep their JSON text unchanged.
pos::Result<Event> UnmarshalEvent(std::string_view line);

// The raw JSON text of each top-level key of a JSON object (empty for anything else).
std::map<std::string, std::string_view> TopLevelJsonSpans(std::string_view object);

// Value tables, ready to be put into "type", "titleBarStyle" and "role" (also reachable as
// bridge::option_values::..., so that a layer above can take the whole table by name).
inline namespace option_values {
inline const std::optional<std::string> MenuItemTypeNormal = "normal";
inline const std::optional<std::string> MenuItemTypeSeparator = "separator";
inline const std::optional<std::string> MenuItemTypeCheckbox = "checkbox";
inline const std::optional<std::string> MenuItemTypeRadio = "radio";
inline const std::optional<std::string> TitleBarStyleDefault = "default";
inline const std::optional<std::string> TitleBarStyleHidden = "hidden";
inline const std::optional<std::string> TitleBarStyleHiddenInset = "hidden-inset";
inline const std::optional<std::string> MenuItemRoleClose = "close";
inline const std::optional<std::string> MenuItemRoleCopy = "copy";
inline const std::optional<std::string> MenuItemRoleCut = "cut";
inline const std::optional<std::string> MenuItemRoleDelete = "delete";
inline const std::optional<std::string> MenuItemRoleEditMenu = "editMenu";
inline const std::optional<std::string> MenuItemRoleForceReload = "forcereload";
inline const std::optional<std::string> MenuItemRoleMinimize = "minimize";
inline const std::optional<std::string> MenuItemRolePaste = "paste";
inline const std::optional<std::string> MenuItemRolePasteAndMatchStyle = "pasteandmatchstyle";
inline const std::optional<std::string> MenuItemRoleQuit = "quit";
inline const std::optional<std::string> MenuItemRoleRedo = "redo";
inline const std::optional<std::string> MenuItemRoleReload = "reload";
inline const std::optional<std::string> MenuItemRoleResetZoom = "resetzoom";
inline const std::optional<std::string> MenuItemRoleSelectAll = "selectall";
inline const std::optional<std::string> MenuItemRoleToggleDevTools = "toggledevtools";
inline const std::optional<std::string> MenuItemRoleToggleFullScreen = "togglefullscreen";
inline const std::optional<std::string> MenuItemRoleUndo = "undo";
inline const std::optional<std::string> MenuItemRoleWindowMenu = "windowMenu";
inline const std::optional<std::string> MenuItemRoleZoomOut = "zoomout";
inline const std::optional<std::string> MenuItemRoleZoomIn = "zoomin";
inline const std::optional<std::string> MenuItemRoleAbout = "about";
inline const std::optional<std::string> MenuItemRoleHide = "hide";
inline const std::optional<std::string> MenuItemRoleHideOthers = "hideothers";
inline const std::optional<std::string> MenuItemRoleUnhide = "unhide";
inline const std::optional<std::string> MenuItemRoleStartSpeaking = "startspeaking";
inline const std::optional<std::string> MenuItemRoleStopSpeaking = "stopspeaking";
inline const std::optional<std::string> MenuItemRoleFront = "front";
inline const std::optional<std::string> MenuItemRoleZoom = "zoom";
inline const std::optional<std::string> MenuItemRoleWindow = "window";
inline const std::optional<std::string> MenuItemRoleHelp = "help";
inline const std::optional<std::string> MenuItemRoleServices = "services";
}  // namespace option_values

// JSON forms of the nested records (used for the wire and by tests).
#define BRIDGE_JSON_DECL(T)                            \
  void to_json(nlohmann::ordered_json& j, const T& r); \
  void from_json(const nlohmann::json& j, T& r);
BRIDGE_JSON_DECL(PositionOptions)
BRIDGE_JSON_DECL(SizeOptions)
BRIDGE_JSON_DECL(RectangleOptions)
BRIDGE_JSON_DECL(AutoResizeOptions)
BRIDGE_JSON_DECL(EventAuthInfo)
BRIDGE_JSON_DECL(EventRequest)
BRIDGE_JSON_DECL(DisplayOptions)
BRIDGE_JSON_DECL(EventDisplays)
BRIDGE_JSON_DECL(Accelerator)
BRIDGE_JSON_DECL(MenuItemOptions)
BRIDGE_JSON_DECL(EventSubMenu)
BRIDGE_JSON_DECL(EventMenuItem)
BRIDGE_JSON_DECL(MenuPopupOptions)
BRIDGE_JSON_DECL(NotificationOptions)
BRIDGE_JSON_DECL(Supported)
BRIDGE_JSON_DECL(TrayOptions)
BRIDGE_JSON_DECL(WindowMoveOptions)
BRIDGE_JSON_DECL(WebPreferences)
BRIDGE_JSON_DECL(WindowAppDetails)
BRIDGE_JSON_DECL(MessageBoxOptions)
BRIDGE_JSON_DECL(WindowCustomOptions)
BRIDGE_JSON_DECL(WindowLoadOptions)
BRIDGE_JSON_DECL(WindowProxyOptions)
BRIDGE_JSON_DECL(WindowOptions)
#undef BRIDGE_JSON_DECL

}  // namespace bridge
